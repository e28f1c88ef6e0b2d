# The inner parts of the public library, linked directly, and the stand-in logger the
# call-logging tests load by path.
if(TARGET qvdriver_core)
    set(qv_callscope_dir ${CMAKE_BINARY_DIR}/standins/callscope)
    qv_add_gtest(NAME call_logging_link_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/call_logging_link_test.cpp
        LIBS qvdriver_core
        DEFINITIONS QV_CALLSCOPE_DIR="${qv_callscope_dir}"
        DEPENDS callscope_standins)
    if(TARGET call_logging_link_test)
        target_include_directories(call_logging_link_test PRIVATE ${CMAKE_SOURCE_DIR}/standins/callscope/include)
    endif()

    qv_add_gtest(NAME public_session_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/public_session_test.cpp
        LIBS qvdriver_core
        DEFINITIONS QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        DEPENDS qvampora)
    qv_add_gtest(NAME public_session_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/public_session_concurrency_test.cpp
        LIBS qvdriver_core
        DEFINITIONS QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        DEPENDS qvampora
        CONCURRENCY)
endif()

# The front end through the public C functions, on the simulated instrument plug-in.
if(TARGET qvampora AND TARGET simplugins)
    foreach(t front_end_test front_end_errors_test)
        qv_add_gtest(NAME ${t}
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/${t}.cpp
            LIBS qvampora ivi_standin sysapi_standin ${CMAKE_DL_LIBS}
            DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
            DEPENDS simplugins)
    endforeach()
endif()

# The plug-in host's inner parts, linked directly.
if(TARGET qvdriver_core AND TARGET simplugins)
    qv_add_gtest(NAME plugin_host_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/plugin_host_test.cpp
        LIBS qvdriver_core ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins)
endif()

# The plug-in cache made from many threads at once, over a factory that makes no library.
if(TARGET qvdriver_core)
    qv_add_gtest(NAME plugin_cache_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/plugin_cache_concurrency_test.cpp
        LIBS qvdriver_core Threads::Threads
        CONCURRENCY)
endif()

# The call-log records of the front end on the stand-in logger.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME front_end_logging_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/front_end_logging_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_CALLSCOPE_DIR="${CMAKE_BINARY_DIR}/standins/callscope"
        DEPENDS simplugins callscope_standins)
    if(TARGET front_end_logging_test)
        target_include_directories(front_end_logging_test PRIVATE ${CMAKE_SOURCE_DIR}/standins/callscope/include)
    endif()
endif()

# Traced calls of cancelled threads, with a logger that writes its records to a file. The
# driver opens the logger by name, so the stand-in's folder is on the library path.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME call_logging_cancellation_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/call_logging_cancellation_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_CALLSCOPE_DIR="${CMAKE_BINARY_DIR}/standins/callscope"
            QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>" QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
        DEPENDS simplugins qvamporazel callscope_standins qv_explanation_files
        ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/standins/callscope/full"
        CONCURRENCY)
    qv_add_gtest(NAME call_logging_load_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/call_logging_load_concurrency_test.cpp
        LIBS qvdriver_core Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_CALLSCOPE_DIR="${CMAKE_BINARY_DIR}/standins/callscope"
        DEPENDS callscope_standins
        ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/standins/callscope/full"
        CONCURRENCY)
    if(TARGET call_logging_load_concurrency_test)
        target_include_directories(call_logging_load_concurrency_test PRIVATE
            ${CMAKE_SOURCE_DIR}/standins/callscope/include)
    endif()
    if(TARGET call_logging_cancellation_concurrency_test)
        target_include_directories(call_logging_cancellation_concurrency_test PRIVATE
            ${CMAKE_SOURCE_DIR}/standins/callscope/include)
    endif()
endif()

if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME front_end_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/front_end_concurrency_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins
        CONCURRENCY)
endif()

# The simulated instrument plug-in on its own.
if(TARGET simplugins)
    qv_add_gtest(NAME simulated_instrument_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/simulated_instrument_test.cpp
        LIBS ivi_standin qv_catalogue ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins)
endif()

# Faults, latencies and identities of single simulated instruments through the public library.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME simulated_instrument_faults_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/simulated_instrument_faults_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins)
endif()

# The operation of a simulated instrument (triggers, events, sequences, calibration, LCR,
# configuration blocks, protection, device-wide and debugging functions) through the public
# library. CONTROL: the test reaches the stand-in's control header; INDEPENDENT: it opens
# independent-channels sessions too (QV_LIBQVAMPORAZEL_PATH names the library to load first);
# DESCRIBED: those sessions have their channels' texts described through the translator manager,
# which they find by name on the library path; LIBS: more libraries.
function(qv_add_simulated_instrument_test name)
    cmake_parse_arguments(S "CONCURRENCY;CONTROL;INDEPENDENT;DESCRIBED" "" "LIBS" ${ARGN})
    if(S_CONCURRENCY)
        set(concurrency CONCURRENCY)
    endif()
    set(definitions QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}")
    set(depends simplugins)
    if(S_INDEPENDENT)
        list(APPEND definitions QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>")
        list(APPEND depends qvamporazel)
    endif()
    set(environment)
    if(S_DESCRIBED)
        list(APPEND depends qvxlator_standin)
        set(environment ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>")
    endif()
    qv_add_gtest(NAME ${name}
        SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/driver/${name}.cpp
        LIBS qvampora ivi_standin ${S_LIBS} ${CMAKE_DL_LIBS}
        DEFINITIONS ${definitions}
        DEPENDS ${depends}
        ${environment}
        ${concurrency})
    if(S_CONTROL AND TARGET ${name})
        target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/standins/simplugin/include)
    endif()
endfunction()

if(TARGET qvampora AND TARGET simplugins)
    qv_add_simulated_instrument_test(simulated_operation_test CONTROL)
    qv_add_simulated_instrument_test(simulated_sequences_test CONTROL)
    qv_add_simulated_instrument_test(simulated_instrument_concurrency_test CONCURRENCY LIBS Threads::Threads)
    qv_add_simulated_instrument_test(simulated_configuration_lcr_test INDEPENDENT)
    qv_add_simulated_instrument_test(simulated_configuration_sequences_test)
    qv_add_simulated_instrument_test(simulated_calibration_test)
    qv_add_simulated_instrument_test(simulated_device_test CONTROL)
    qv_add_simulated_instrument_test(simulated_device_concurrency_test CONCURRENCY LIBS Threads::Threads)
    qv_add_simulated_instrument_test(simulated_protection_test CONTROL)
    # The graphical host's arrays, in a program that provides the host's memory functions.
    qv_add_simulated_instrument_test(simulated_host_arrays_test LIBS gxhost_standin)
    # The host's memory manager across a fork that waits for the host's first caller.
    qv_add_gtest(NAME gxhost_fork_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/gxhost_fork_concurrency_test.cpp
        LIBS gxhost_standin Threads::Threads
        CONCURRENCY)
    qv_add_simulated_instrument_test(simulated_debug_test CONTROL)
    qv_add_simulated_instrument_test(simulated_answers_test)
    # Compared with the explanation list the driver's explanation files are made from.
    qv_add_simulated_instrument_test(simulated_error_texts_test CONTROL)
    if(TARGET simulated_error_texts_test)
        target_compile_definitions(simulated_error_texts_test PRIVATE
            QV_EXPLANATIONS_LIST="${CMAKE_SOURCE_DIR}/tools/translator/explanations.txt")
    endif()
endif()

# The attributes, channel lists and closes of the simulated instrument, and the changes of
# running channels, their runs in time, ranges, limits and fetches, on ordinary sessions and on
# independent-channels sessions over simulated instruments; and the generator of its attribute
# table.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_simulated_instrument_test(simulated_attributes_test INDEPENDENT)
    qv_add_simulated_instrument_test(simulated_run_changes_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_limits_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_values_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_observation_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_write_judgement_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_step_settings_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_refusals_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_judgement_edges_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_edges_test CONTROL)
    qv_add_simulated_instrument_test(simulated_run_passes_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_written_steps_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_guarded_limits_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_guarded_step_settings_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_overrange_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_one_by_one_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_limit_ends_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_output_looks_test INDEPENDENT CONTROL)
    qv_add_simulated_instrument_test(simulated_run_aftermath_test INDEPENDENT CONTROL)
endif()
# What a trip says on both kinds of session, and when a wait meets it, whether or not another
# thread looks.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins AND TARGET qvxlator_standin)
    qv_add_simulated_instrument_test(simulated_trip_texts_test INDEPENDENT DESCRIBED CONTROL)
    qv_add_simulated_instrument_test(simulated_run_trip_waits_concurrency_test INDEPENDENT DESCRIBED CONTROL
        CONCURRENCY LIBS Threads::Threads)
endif()
qv_add_script_test(NAME simulated_attributes_generator_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/driver/gen_simulated_attributes_test.py)

# The generated exports of the public library on the simulated instrument plug-in.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME entry_points_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/entry_points_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
            QV_GENERATED_EXPORTS="${QV_GENERATED_DIR}/driver/qvampora_generated.exports"
        DEPENDS simplugins)
endif()

# Attribute names through the public library.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME attribute_names_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/attribute_names_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins)
endif()

# A stand-in of the independent-channels plug-in for the front end's tests, built under the
# plug-in's file name in a folder of its own.
if(TARGET qvampora)
    add_library(zel_test_plugin SHARED ${CMAKE_CURRENT_LIST_DIR}/driver/zel_test_plugin.cpp)
    add_dependencies(zel_test_plugin qv_catalogue_generated)
    set_target_properties(zel_test_plugin PROPERTIES
        OUTPUT_NAME qvamporazel
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/zel_test_plugin
        CXX_VISIBILITY_PRESET hidden)
    target_link_libraries(zel_test_plugin PRIVATE qv_abi qv_catalogue)
    set(qv_zel_test_plugin "${CMAKE_CURRENT_BINARY_DIR}/zel_test_plugin/libqvamporazel.so")
endif()

# The opening over channels of several instruments, up to its plug-in.
if(TARGET qvampora)
    qv_add_gtest(NAME independent_channels_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/independent_channels_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_ZEL_TEST_PLUGIN="${qv_zel_test_plugin}"
        DEPENDS zel_test_plugin)
endif()

# The graphical host's openings through the public library.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME graphical_host_opening_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/graphical_host_opening_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_ZEL_TEST_PLUGIN="${qv_zel_test_plugin}"
                    QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
        DEPENDS simplugins zel_test_plugin qv_explanation_files)
endif()

# Questions about an instrument without a session.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME device_queries_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/device_queries_test.cpp
        LIBS qvampora ivi_standin sysapi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins)
endif()

# Server operation: the option text of a server session, then the exports on the simulated
# instrument, the remote kind and the independent-channels stand-in.
if(TARGET qvdriver_core)
    qv_add_gtest(NAME serversessions_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/serversessions_test.cpp
        LIBS qvdriver_core)
endif()
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME server_exports_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/server_exports_test.cpp
        LIBS qvampora ivi_standin sysapi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_ZEL_TEST_PLUGIN="${qv_zel_test_plugin}"
        DEPENDS simplugins zel_test_plugin)
endif()

# Sessions of a gRPC server: the toggle on the inner parts, the exports on the gRPC kind of
# the simulated instrument.
if(TARGET qvdriver_core AND TARGET simplugins)
    qv_add_gtest(NAME grpcsessions_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/grpcsessions_test.cpp
        LIBS qvdriver_core ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins)
endif()
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME grpc_sessions_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/grpc_sessions_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_ZEL_TEST_PLUGIN="${qv_zel_test_plugin}"
        DEPENDS simplugins zel_test_plugin)
endif()
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME grpc_sessions_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/grpc_sessions_concurrency_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins
        CONCURRENCY)
endif()

# Every generated export in one table, from the catalogue, checked against a list of names
# copied separately from the interface tables.
if(TARGET qvampora AND TARGET simplugins AND TARGET leanplugin)
    set(qv_entry_call_cases ${QV_GENERATED_DIR}/tests/entry_call_cases.inc)
    add_custom_command(OUTPUT ${qv_entry_call_cases}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_entry_call_cases.py
            --catalogue ${CMAKE_SOURCE_DIR}/tools/catalogue --out ${qv_entry_call_cases}
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_entry_call_cases.py ${CMAKE_SOURCE_DIR}/tools/function_catalogue.py
            ${CMAKE_SOURCE_DIR}/tools/catalogue/functions.txt
        COMMENT "Call table of every generated export from the function catalogue")
    qv_add_gtest(NAME entry_calls_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/entry_calls_test.cpp ${qv_entry_call_cases}
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
            QV_LEANPLUGIN_PATH="${QV_LEANPLUGIN_DIR}/libqvamporapal.so"
            QV_ENTRY_NAMES="${CMAKE_CURRENT_LIST_DIR}/driver/generated_entry_names.txt"
        DEPENDS simplugins leanplugin)
endif()

# The call-log records of a representative generated export of every group.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME entry_logging_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/entry_logging_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_CALLSCOPE_DIR="${CMAKE_BINARY_DIR}/standins/callscope"
        DEPENDS simplugins callscope_standins)
    if(TARGET entry_logging_test)
        target_include_directories(entry_logging_test PRIVATE ${CMAKE_SOURCE_DIR}/standins/callscope/include)
    endif()
endif()

# No heap allocation on the way to a successful generated export.
if(TARGET qvampora AND TARGET leanplugin)
    qv_add_gtest(NAME entry_allocation_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/entry_allocation_test.cpp
        LIBS qvampora ${CMAKE_DL_LIBS}
        DEFINITIONS QV_LEANPLUGIN_PATH="${QV_LEANPLUGIN_DIR}/libqvamporapal.so"
        DEPENDS leanplugin)
endif()
