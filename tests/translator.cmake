# Tests of the Lua error description translator, a layer of libqvampora only.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    # The install root of the translator tests: its share directory is the build's staged
    # share directory with the generated explanation files.
    set(qv_translator_root ${CMAKE_CURRENT_BINARY_DIR}/translatorroot)
    file(WRITE ${qv_translator_root}/etc/velmora/share/share.dir "${QV_STAGED_SHARE_DIR}\n")
    qv_add_test_install_root(qv_translator_install_root ${qv_translator_root})

    foreach(name codefold_test lua_stdint_test lua_utils_test xlatorlua_test mxlator_test status_explanations_test)
        qv_add_gtest(NAME ${name}
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/translator/${name}.cpp $<TARGET_OBJECTS:qv_translator_install_root>
            LIBS qvtranslator
            DEFINITIONS QV_TEST_SHARE_DIR="${QV_STAGED_SHARE_DIR}" QV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
            DEPENDS qv_explanation_files)
    endforeach()

    # The generators of the translator's tables and explanation files refuse broken data.
    qv_add_script_test(NAME translator_tables_generator_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/translator/gen_translator_tables_test.py ${CMAKE_SOURCE_DIR})
endif()

# The plug-in library's road to the translator: through the translator manager stand-in,
# which loads the public library by path.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    add_executable(mxlator_manager_test ${CMAKE_CURRENT_LIST_DIR}/translator/mxlator_manager_test.cpp)
    target_link_libraries(mxlator_manager_test PRIVATE qvcore_zel qvxlator_standin ${CMAKE_DL_LIBS}
        GTest::gmock GTest::gtest_main)
    target_include_directories(mxlator_manager_test PRIVATE
        ${CMAKE_SOURCE_DIR} ${QV_GENERATED_DIR} ${CMAKE_SOURCE_DIR}/standins/xlator/include)
    set_target_properties(mxlator_manager_test PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:qvxlator_standin>)
    target_compile_definitions(mxlator_manager_test PRIVATE
        QV_QVAMPORA_LIBRARY="$<TARGET_FILE:qvampora>"
        QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}")
    add_dependencies(mxlator_manager_test qvxlator_standin qvampora qv_explanation_files)
    gtest_discover_tests(mxlator_manager_test
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS unit ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>"
        DISCOVERY_TIMEOUT 60)
endif()

# Descriptions of independent-channels sessions through the public library: the plug-in
# library reaches the translator through the manager stand-in.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins AND TARGET qvxlator_standin)
    qv_add_gtest(NAME independent_channels_get_error_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/translator/independent_channels_get_error_test.cpp
        LIBS qvampora ivi_standin sysapi_standin qvxlator_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
                    QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>" QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
        DEPENDS simplugins qvamporazel qv_explanation_files)
    if(TARGET independent_channels_get_error_test)
        target_include_directories(independent_channels_get_error_test PRIVATE
            ${CMAKE_SOURCE_DIR}/standins/xlator/include)
    endif()
endif()

# Option strings read alike by every opening function, ordinary and over independent channels,
# with the descriptions in each session's language, and those of the questions about an instrument
# without a session in the host's.
# A second program links the graphical host's language functions: the openings in a host's
# process.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins AND TARGET qvxlator_standin)
    set(qv_option_string_programs option_string_reading_test)
    if(TARGET gxhost_language_standin)
        list(APPEND qv_option_string_programs option_string_reading_host_test)
    endif()
    foreach(name IN LISTS qv_option_string_programs)
        qv_add_gtest(NAME ${name}
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/translator/option_string_reading_test.cpp
            LIBS qvampora ivi_standin qvxlator_standin sysapi_standin ${CMAKE_DL_LIBS}
            DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
                        QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>" QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
            DEPENDS simplugins qvamporazel qv_explanation_files)
        if(TARGET ${name})
            target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/standins/xlator/include)
        endif()
    endforeach()
    if(TARGET option_string_reading_host_test)
        target_compile_definitions(option_string_reading_host_test PRIVATE QV_HOST_LANGUAGE_FUNCTIONS)
        target_link_libraries(option_string_reading_host_test PRIVATE gxhost_language_standin)
    endif()
endif()

# The public C functions of the library, on the simulated instrument plug-in.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME public_get_error_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/translator/public_get_error_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        DEPENDS simplugins)
endif()
