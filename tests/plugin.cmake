# The independent-channels plug-in: its dynamic symbol table against the list of its functions
# written out by hand.
if(TARGET qvamporazel AND NOT QV_FUZZ)
    qv_add_script_test(NAME exports_qvamporazel_as_written
        COMMAND ${CMAKE_SOURCE_DIR}/tools/check_exports.py $<TARGET_FILE:qvamporazel>
            ${CMAKE_CURRENT_LIST_DIR}/plugin/qvamporazel_exports.txt)
endif()

# Independent-channels sessions through the public library, children on simulated instruments;
# the session describes its refusals through the translator manager.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins AND TARGET qvxlator_standin)
    qv_add_gtest(NAME independent_channels_end_to_end_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/independent_channels_end_to_end_test.cpp
        LIBS qvampora ivi_standin sysapi_standin qvxlator_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
                    QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>" QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
        DEPENDS simplugins qvamporazel qv_explanation_files)
    if(TARGET independent_channels_end_to_end_test)
        target_include_directories(independent_channels_end_to_end_test PRIVATE
            ${CMAKE_SOURCE_DIR}/standins/sysapi/include ${CMAKE_SOURCE_DIR}/standins/xlator/include)
    endif()
endif()

# An independent-channels call whose per-channel threads the system does not all start: the test
# program stands between the libraries and the C library's pthread_create. The plug-in finds the
# translator manager, which describes its errors, by name on the library path.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME thread_start_failure_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/thread_start_failure_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel qvxlator_standin
        ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>")
endif()

# Worker threads sharing an independent-channels session, each reading its own call's error under
# the session's lock.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME shared_session_errors_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/shared_session_errors_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel qvxlator_standin
        ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>"
        CONCURRENCY)
endif()

# A long run of ordinary and independent-channels sessions on simulated instruments in flat memory.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME simulated_long_run_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/simulated_long_run_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel)
endif()

# The entry frame on sessions of scripted children, over the stand-in engine.
qv_add_gtest(NAME entry_frame_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/entry_frame_test.cpp
    LIBS qvcore_zel ivi_standin ${CMAKE_DL_LIBS})

# Several sessions called from many threads while one of them is closed.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME independent_channels_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/independent_channels_concurrency_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel
        CONCURRENCY)
endif()

qv_add_gtest(NAME session_factory_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/session_factory_test.cpp
    LIBS qvcore_zel ivi_standin ${CMAKE_DL_LIBS})

qv_add_gtest(NAME opening_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/opening_test.cpp
    LIBS qvcore_zel ivi_standin ${CMAKE_DL_LIBS})

# The plug-in's exports called directly, on handles it does not know.
if(TARGET qvamporazel)
    qv_add_gtest(NAME plugin_exports_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/plugin_exports_test.cpp
        LIBS ivi_standin qv_catalogue ${CMAKE_DL_LIBS}
        DEFINITIONS QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>" QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        DEPENDS qvamporazel qvampora)
endif()

# The session lock across threads on both session kinds, waits for events that another thread's
# trigger raises or another thread's abort, reset or close ends, and children forked by the lock's
# holder while other threads are in calls.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME session_lock_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/session_lock_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel
        CONCURRENCY)
    # Their errors on independent-channels sessions (a wait's, a forked child's) are described
    # through the translator manager, which the plug-in finds by name on the library path.
    foreach(t wait_for_event_concurrency_test wait_ending_concurrency_test fork_by_holder_concurrency_test)
        qv_add_gtest(NAME ${t}
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/${t}.cpp
            LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
            DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
            DEPENDS simplugins qvamporazel qvxlator_standin
            ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>"
            CONCURRENCY)
    endforeach()
    # Children forked by a session's holder while another thread is inside a call on another
    # session, of either kind.
    qv_add_gtest(NAME fork_amid_calls_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/fork_amid_calls_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel qvxlator_standin
        ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>"
        CONCURRENCY)
    # The program's own fork handlers calling the driver, whatever their place among the
    # libraries', and a fork in a signal handler that interrupted a call.
    qv_add_gtest(NAME fork_handlers_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/fork_handlers_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel qvxlator_standin
        ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>"
        CONCURRENCY)
    # A program's prepare handler put in place before the plug-ins, the call logger or the
    # translator manager load, locking a session another thread's call holds: the driver finds the
    # logger and the manager by name on the library path.
    qv_add_gtest(NAME fork_handlers_before_loads_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/fork_handlers_before_loads_concurrency_test.cpp
        LIBS qvampora Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel qvxlator_standin callscope_standins
        ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>:${CMAKE_BINARY_DIR}/standins/callscope/full"
        CONCURRENCY)
    # Forks between two steps of a configuration export, import or reset of a large block.
    qv_add_gtest(NAME configuration_steps_fork_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/configuration_steps_fork_concurrency_test.cpp
        LIBS qvampora Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins
        CONCURRENCY)
    # A thread cancelled while the simulated instrument holds it inside a lookup of its session.
    qv_add_gtest(NAME cancelled_lookup_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/cancelled_lookup_concurrency_test.cpp
        LIBS qvampora Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins
        CONCURRENCY)
    foreach(t session_lock_concurrency_test wait_for_event_concurrency_test wait_ending_concurrency_test
              fork_by_holder_concurrency_test fork_amid_calls_concurrency_test thread_start_failure_test)
        if(TARGET ${t})
            target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/standins/simplugin/include)
        endif()
    endforeach()
endif()

# Attribute configuration files on both session kinds: exports written in place that cannot
# finish, files mounted into full folders, imports racing writers and refusing what is no regular
# file; with threads, paths to the process's descriptors through another thread's task folder
# and threads cancelled in file exports and imports.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    # The independent-channels session describes its refusals through the translator manager.
    if(TARGET qvxlator_standin)
        qv_add_gtest(NAME configuration_files_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/configuration_files_test.cpp
            LIBS qvampora ivi_standin qvxlator_standin ${CMAKE_DL_LIBS}
            DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
                        QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>" QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
            DEPENDS simplugins qvamporazel qv_explanation_files)
        if(TARGET configuration_files_test)
            target_include_directories(configuration_files_test PRIVATE ${CMAKE_SOURCE_DIR}/standins/xlator/include)
        endif()
    endif()
    # The test program stands between the driver and the C library for every call that opens a
    # file, and lays the build's explanation texts out as an installation does.
    qv_add_gtest(NAME descriptors_closed_on_exec_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/descriptors_closed_on_exec_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
            QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
        DEPENDS simplugins qvamporazel qv_explanation_files)
    qv_add_gtest(NAME configuration_files_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/configuration_files_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel
        CONCURRENCY)
endif()

# Programs that end in every way while they still use the driver, run as processes of their
# own: linked to the public library, loading it at run time, and with their steps in a shared
# library linked before the public library (its constructor calls the driver before the program
# starts). The cases whose first calls race the end run under ThreadSanitizer too.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    set(qv_program_endings_definitions
        QV_PROGRAM_LINKED="$<TARGET_FILE:sessions_open_at_exit>"
        QV_PROGRAM_LOADING="$<TARGET_FILE:sessions_open_at_exit_loading>"
        QV_PROGRAM_STEPS_IN_LIBRARY="$<TARGET_FILE:sessions_open_at_exit_early>"
        QV_PLUGIN_DIRS="$<TARGET_FILE_DIR:qvamporazel>:${QV_SIMPLUGIN_DIR}/boreal:${QV_SIMPLUGIN_DIR}/pal:$<TARGET_FILE_DIR:ivi_standin>:$<TARGET_FILE_DIR:sysapi_standin>")
    qv_add_gtest(NAME sessions_open_at_exit_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/sessions_open_at_exit_test.cpp
        LIBS ${CMAKE_DL_LIBS}
        DEFINITIONS ${qv_program_endings_definitions}
        DEPENDS simplugins qvamporazel)
    qv_add_gtest(NAME first_calls_at_exit_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/first_calls_at_exit_concurrency_test.cpp
        LIBS ${CMAKE_DL_LIBS}
        DEFINITIONS ${qv_program_endings_definitions}
        DEPENDS simplugins qvamporazel
        CONCURRENCY)
    if(TARGET sessions_open_at_exit_test OR TARGET first_calls_at_exit_concurrency_test)
        set(program ${CMAKE_CURRENT_LIST_DIR}/plugin/sessions_open_at_exit.cpp)
        add_executable(sessions_open_at_exit ${program})
        target_include_directories(sessions_open_at_exit PRIVATE ${QV_GENERATED_DIR}/include)
        target_link_libraries(sessions_open_at_exit PRIVATE qvampora Threads::Threads)
        add_executable(sessions_open_at_exit_loading ${program})
        target_include_directories(sessions_open_at_exit_loading PRIVATE ${QV_GENERATED_DIR}/include)
        target_compile_definitions(sessions_open_at_exit_loading PRIVATE QV_LOAD_AT_RUN_TIME
            QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>")
        target_link_libraries(sessions_open_at_exit_loading PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
        add_dependencies(sessions_open_at_exit_loading qvampora)
        add_library(sessions_open_at_exit_steps SHARED ${program})
        target_include_directories(sessions_open_at_exit_steps PRIVATE ${QV_GENERATED_DIR}/include)
        target_compile_definitions(sessions_open_at_exit_steps PRIVATE QV_STEPS_IN_LIBRARY)
        target_link_libraries(sessions_open_at_exit_steps PRIVATE qvampora Threads::Threads)
        add_executable(sessions_open_at_exit_early ${CMAKE_CURRENT_LIST_DIR}/plugin/sessions_open_at_exit_main.cpp)
        # The steps' library first, then the public library: the loader initialises the public
        # library, then the steps' library (whose constructor calls it), then the program.
        target_link_libraries(sessions_open_at_exit_early PRIVATE sessions_open_at_exit_steps qvampora)
        foreach(t sessions_open_at_exit_test first_calls_at_exit_concurrency_test)
            if(TARGET ${t})
                add_dependencies(${t} sessions_open_at_exit sessions_open_at_exit_loading
                    sessions_open_at_exit_early)
            endif()
        endforeach()
    endif()
endif()
