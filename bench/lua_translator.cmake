# The Lua translator benchmark belongs to the public library's layers: it links the
# translator (and with it the public library's copy of the core) instead of the plug-in
# library's core, and reads the staged explanation files through the translator tests'
# install root.
if(TARGET qv_translator_install_root)
    add_executable(lua_translator_bench ${CMAKE_CURRENT_SOURCE_DIR}/lua_translator.cpp
        $<TARGET_OBJECTS:qv_translator_install_root>)
    target_link_libraries(lua_translator_bench PRIVATE qvtranslator benchmark::benchmark_main)
    target_include_directories(lua_translator_bench PRIVATE ${CMAKE_SOURCE_DIR} ${QV_GENERATED_DIR})
    add_dependencies(lua_translator_bench qv_explanation_files)
endif()
