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
