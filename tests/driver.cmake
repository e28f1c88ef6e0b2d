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
