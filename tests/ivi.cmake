# The stand-in IVI engine, driven through its C interface.
qv_add_gtest(NAME ivi_standin_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_test.cpp
    LIBS ivi_standin ${CMAKE_DL_LIBS}
    DEFINITIONS
        QV_IVI_CATALOGUE="${CMAKE_SOURCE_DIR}/tools/iviengine/catalogue.txt"
        QV_IVI_LIBRARY="$<TARGET_FILE:ivi_standin>")

# Many sessions' attributes against a plain model of each, in the process and in a forked child.
qv_add_gtest(NAME ivi_standin_attribute_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_attribute_store_test.cpp
    LIBS ivi_standin)

qv_add_gtest(NAME ivi_standin_lock_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_lock_concurrency_test.cpp
    LIBS ivi_standin
    CONCURRENCY)

# The test program stands between the engine and the C library's clock_gettime.
qv_add_gtest(NAME ivi_standin_lock_handoff_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_lock_handoff_concurrency_test.cpp
    LIBS ivi_standin ${CMAKE_DL_LIBS}
    CONCURRENCY)

qv_add_gtest(NAME ivi_standin_lock_fork_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_lock_fork_concurrency_test.cpp
    LIBS ivi_standin
    CONCURRENCY)

# The generator: one catalogue edit reaches header, wrapper and stand-in together.
qv_add_script_test(NAME ivi_generator_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/ivi/gen_iviengine_test.py)

qv_add_gtest(NAME ivi_linkage_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_linkage_test.cpp
    LIBS ${CMAKE_DL_LIBS}
    DEFINITIONS
        QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
    DEPENDS qvampora qvamporazel)

# A fork against the engine's steps: the test program stands between the engine and the C
# library's pthread_mutex_unlock.
qv_add_gtest(NAME ivi_standin_steps_fork_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_steps_fork_concurrency_test.cpp
    LIBS ivi_standin ${CMAKE_DL_LIBS}
    CONCURRENCY)
