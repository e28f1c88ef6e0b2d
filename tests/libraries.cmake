# Both product libraries load into one process and export exactly their lists.
qv_add_gtest(NAME library_loading_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/libraries/library_loading_test.cpp
    LIBS ${CMAKE_DL_LIBS})
if(TARGET library_loading_test)
    target_compile_definitions(library_loading_test PRIVATE
        QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>")
    add_dependencies(library_loading_test qvampora qvamporazel)
endif()

if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    foreach(lib qvampora qvamporazel)
        get_target_property(lists ${lib} QV_EXPORT_LISTS)
        add_test(NAME exports_${lib}
            COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_exports.py $<TARGET_FILE:${lib}> ${lists})
        set_tests_properties(exports_${lib} PROPERTIES LABELS unit)
    endforeach()
endif()
