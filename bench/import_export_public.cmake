# Configuration export and import of independent-channels sessions through the public library
# on the simulated instruments, against the public typed-attribute functions.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    add_executable(import_export_public_bench ${CMAKE_CURRENT_SOURCE_DIR}/import_export_public.cpp)
    target_link_libraries(import_export_public_bench PRIVATE qvampora ivi_standin sysapi_standin
        benchmark::benchmark_main ${CMAKE_DL_LIBS})
    target_compile_definitions(import_export_public_bench PRIVATE QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>")
    add_dependencies(import_export_public_bench simplugins qvamporazel)
endif()
