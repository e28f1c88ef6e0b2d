# Tests of the Lua error description translator, a layer of libqvampora only.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    # The install root of the translator tests: the share directory holds the installed
    # explanation files of the build.
    set(qv_translator_root ${CMAKE_CURRENT_BINARY_DIR}/translatorroot)
    file(WRITE ${qv_translator_root}/etc/velmora/share/share.dir "${qv_translator_root}/share\n")
    qv_add_test_install_root(qv_translator_install_root ${qv_translator_root})

    foreach(name codefold_test lua_stdint_test lua_utils_test)
        qv_add_gtest(NAME ${name}
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/translator/${name}.cpp $<TARGET_OBJECTS:qv_translator_install_root>
            LIBS qvtranslator
            DEFINITIONS QV_TEST_SHARE_DIR="${qv_translator_root}/share")
    endforeach()
endif()
