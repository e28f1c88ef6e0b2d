# Device discovery compiled into libqvampora's copy of the shared layers.
qv_add_gtest(NAME framework_handle_amp_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices/framework_handle_amp_test.cpp
    LIBS qvcore_amp)
