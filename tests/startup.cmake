# Load-time objects: a library built from the foundation code is loaded and given back
# while the test watches the POSIX mutex calls and the destructor registrations it makes;
# the relocation helper's stand-in answers the directory table built at load. One copy per test.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    set(startup_fixtures startup_fixture startup_fixture_no_registry startup_fixture_no_language
        startup_fixture_order startup_fixture_refused_relocation)
    foreach(fixture IN LISTS startup_fixtures)
        add_library(${fixture} MODULE ${CMAKE_CURRENT_LIST_DIR}/startup/startup_fixture.cpp)
        target_link_libraries(${fixture} PRIVATE qvcore_zel)
        # As in the product libraries, nothing of the foundation is exported, and the fixture is
        # never unloaded (its objects are never destroyed, support/process_lifetime.h).
        target_link_options(${fixture} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,nodelete)
        set_target_properties(${fixture} PROPERTIES
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    endforeach()
    qv_add_gtest(NAME startup_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/startup_test.cpp
        LIBS ${CMAKE_DL_LIBS} qvrelocations_standin
        DEFINITIONS
            QV_STARTUP_FIXTURE="$<TARGET_FILE:startup_fixture>"
            QV_STARTUP_FIXTURE_NO_REGISTRY="$<TARGET_FILE:startup_fixture_no_registry>"
            QV_STARTUP_FIXTURE_NO_LANGUAGE="$<TARGET_FILE:startup_fixture_no_language>"
            QV_STARTUP_FIXTURE_ORDER="$<TARGET_FILE:startup_fixture_order>"
            QV_STARTUP_FIXTURE_REFUSED_RELOCATION="$<TARGET_FILE:startup_fixture_refused_relocation>"
        DEPENDS ${startup_fixtures})
    set_target_properties(startup_test PROPERTIES ENABLE_EXPORTS ON)
endif()
