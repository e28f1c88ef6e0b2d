# The dispatch framework end to end: the run-time bound tables over the real public library,
# whose children are sessions of the simulated instrument plug-in.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME dispatch_end_to_end_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/zel/dispatch_end_to_end_test.cpp
        LIBS qvcore_zel qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        DEPENDS simplugins qvampora)
endif()

# The session's device-wide operations and fetches end to end on simulated instruments.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME device_wide_end_to_end_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/zel/device_wide_end_to_end_test.cpp
        LIBS qvcore_zel qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        DEPENDS simplugins qvampora)
endif()
