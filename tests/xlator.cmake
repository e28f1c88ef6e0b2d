# The translator manager stand-in with a translator library it can load. The test
# finds libqvxlator.so.1 through its run path, as a process with the manager installed
# would, and lends the manager its event sink.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    add_library(fake_xlator SHARED ${CMAKE_CURRENT_LIST_DIR}/xlator/fake_xlator.cpp ${QV_STATUS_RECORD_SOURCES})
    set_target_properties(fake_xlator PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(fake_xlator PRIVATE QV_COMPONENT_WORD="fakexlator")
    target_include_directories(fake_xlator PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(fake_xlator PRIVATE ${CMAKE_DL_LIBS})
    target_link_options(fake_xlator PRIVATE -Wl,--no-undefined)
endif()

# Registered by hand for the loader path: under the address sanitizer dlopen runs from
# the sanitizer's runtime, whose search path lacks the executable's run path.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    add_executable(xlator_manager_test ${CMAKE_CURRENT_LIST_DIR}/xlator/xlator_manager_test.cpp)
    target_link_libraries(xlator_manager_test PRIVATE qvcore_zel ${CMAKE_DL_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(xlator_manager_test PRIVATE
        ${CMAKE_SOURCE_DIR} ${QV_GENERATED_DIR} ${CMAKE_SOURCE_DIR}/standins/xlator/include)
    set_target_properties(xlator_manager_test PROPERTIES
        ENABLE_EXPORTS ON
        BUILD_RPATH $<TARGET_FILE_DIR:qvxlator_standin>)
    target_compile_definitions(xlator_manager_test PRIVATE
        QV_FAKE_XLATOR_LIBRARY="$<TARGET_FILE:fake_xlator>"
        QV_XLATOR_STANDIN="$<TARGET_FILE_DIR:qvxlator_standin>/libqvxlator.so.1")
    add_dependencies(xlator_manager_test qvxlator_standin fake_xlator)
    gtest_discover_tests(xlator_manager_test
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS unit ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>"
        DISCOVERY_TIMEOUT 60)
endif()

# Descriptions through the default translator read explanation files from the share
# directory. The test links an install root of its own in the build tree, laid out here
# once so that the tests, run in parallel, only read it.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    set(qv_xlator_root ${CMAKE_CURRENT_BINARY_DIR}/xlatorroot)
    file(WRITE ${qv_xlator_root}/etc/velmora/share/share.dir "${qv_xlator_root}/share\n")
    file(WRITE ${qv_xlator_root}/share/errors/English/driver.err
        "<?xml version=\"1.0\">\n<qvdocument>\n"
        "<qverror code=\"0xBFFA0010\">\nThe value is not valid.\n</qverror>\n"
        "<qverror code=\"-20\">\nTwenty went wrong.\nSecond line.\n</qverror>\n"
        "</qvdocument>\n")
    qv_add_test_install_root(qv_xlator_install_root ${qv_xlator_root})
    qv_add_gtest(NAME translation_files_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/xlator/translation_files_test.cpp $<TARGET_OBJECTS:qv_xlator_install_root>
        LIBS qvcore_zel)
endif()
