# Load-time objects: a library built from the foundation code is loaded and unloaded
# while the test watches the POSIX mutex calls it makes. One copy per test.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    foreach(fixture startup_fixture startup_fixture_no_registry startup_fixture_no_language)
        add_library(${fixture} MODULE ${CMAKE_CURRENT_LIST_DIR}/startup/startup_fixture.cpp)
        target_link_libraries(${fixture} PRIVATE qvcore_zel)
        set_target_properties(${fixture} PROPERTIES
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    endforeach()
    qv_add_gtest(NAME startup_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/startup_test.cpp
        LIBS ${CMAKE_DL_LIBS})
    set_target_properties(startup_test PROPERTIES ENABLE_EXPORTS ON)
    target_compile_definitions(startup_test PRIVATE
        QV_STARTUP_FIXTURE="$<TARGET_FILE:startup_fixture>"
        QV_STARTUP_FIXTURE_NO_REGISTRY="$<TARGET_FILE:startup_fixture_no_registry>"
        QV_STARTUP_FIXTURE_NO_LANGUAGE="$<TARGET_FILE:startup_fixture_no_language>")
    add_dependencies(startup_test startup_fixture startup_fixture_no_registry startup_fixture_no_language)
endif()
