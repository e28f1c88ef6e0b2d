# The translation benchmark reaches the translator manager stand-in and a translator
# library, as the manager test does, and the explanation files of the translation tests'
# install root for the default translator.
if(TARGET xlator_bench AND TARGET fake_xlator AND TARGET qv_xlator_install_root)
    target_sources(xlator_bench PRIVATE $<TARGET_OBJECTS:qv_xlator_install_root>)
    set_target_properties(xlator_bench PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:qvxlator_standin>)
    target_include_directories(xlator_bench PRIVATE ${CMAKE_SOURCE_DIR}/standins/xlator/include)
    target_compile_definitions(xlator_bench PRIVATE
        QV_FAKE_XLATOR_LIBRARY="$<TARGET_FILE:fake_xlator>"
        QV_XLATOR_STANDIN="$<TARGET_FILE_DIR:qvxlator_standin>/libqvxlator.so.1")
    target_link_libraries(xlator_bench PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(xlator_bench qvxlator_standin fake_xlator)
endif()
