# Both product libraries load into one process and export exactly their lists.
qv_add_gtest(NAME library_loading_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/libraries/library_loading_test.cpp
    LIBS ${CMAKE_DL_LIBS}
    DEFINITIONS
        QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
    DEPENDS qvampora qvamporazel)

if(NOT QV_FUZZ)
    foreach(lib qvampora qvamporazel)
        get_target_property(lists ${lib} QV_EXPORT_LISTS)
        qv_add_script_test(NAME exports_${lib}
            COMMAND ${CMAKE_SOURCE_DIR}/tools/check_exports.py $<TARGET_FILE:${lib}> ${lists})
    endforeach()
endif()
