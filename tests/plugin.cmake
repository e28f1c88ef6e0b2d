# The independent-channels plug-in: its dynamic symbol table against the list of its functions
# written out by hand.
if(TARGET qvamporazel AND NOT QV_FUZZ)
    qv_add_script_test(NAME exports_qvamporazel_as_written
        COMMAND ${CMAKE_SOURCE_DIR}/tools/check_exports.py $<TARGET_FILE:qvamporazel>
            ${CMAKE_CURRENT_LIST_DIR}/plugin/qvamporazel_exports.txt)
endif()

# Independent-channels sessions through the public library, children on simulated instruments.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME independent_channels_end_to_end_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/independent_channels_end_to_end_test.cpp
        LIBS qvampora ivi_standin sysapi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel)
    if(TARGET independent_channels_end_to_end_test)
        target_include_directories(independent_channels_end_to_end_test PRIVATE
            ${CMAKE_SOURCE_DIR}/standins/sysapi/include)
    endif()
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

# The session lock taken and given back by the caller, across two threads.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME session_lock_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/session_lock_concurrency_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel
        CONCURRENCY)
endif()
