# The stand-in IVI engine, driven through its C interface.
qv_add_gtest(NAME ivi_standin_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_test.cpp
    LIBS ivi_standin ${CMAKE_DL_LIBS})
if(TARGET ivi_standin_test)
    target_compile_definitions(ivi_standin_test PRIVATE
        QV_IVI_CATALOGUE="${CMAKE_SOURCE_DIR}/tools/iviengine/catalogue.txt"
        QV_IVI_LIBRARY="$<TARGET_FILE:ivi_standin>")
endif()

qv_add_gtest(NAME ivi_standin_lock_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_standin_lock_concurrency_test.cpp
    LIBS ivi_standin
    CONCURRENCY)

# The generator: one catalogue edit reaches header, wrapper and stand-in together.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    add_test(NAME ivi_generator_test
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/ivi/gen_iviengine_test.py)
    set_tests_properties(ivi_generator_test PROPERTIES LABELS unit)
endif()

qv_add_gtest(NAME ivi_linkage_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ivi/ivi_linkage_test.cpp
    LIBS ${CMAKE_DL_LIBS})
if(TARGET ivi_linkage_test AND TARGET qvampora AND TARGET qvamporazel)
    target_compile_definitions(ivi_linkage_test PRIVATE
        QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>")
    add_dependencies(ivi_linkage_test qvampora qvamporazel)
endif()
