# The forwarding benchmark runs the public library's generated exports on the simulated
# instrument plug-in, beside direct calls of the plug-in itself.
if(TARGET qvampora AND TARGET simplugin_pal)
    add_executable(forwarding_bench ${CMAKE_CURRENT_SOURCE_DIR}/forwarding.cpp)
    target_link_libraries(forwarding_bench PRIVATE qvampora benchmark::benchmark_main ${CMAKE_DL_LIBS})
    target_include_directories(forwarding_bench PRIVATE ${QV_GENERATED_DIR}/include)
    target_compile_definitions(forwarding_bench PRIVATE QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}")
    add_dependencies(forwarding_bench simplugin_pal)
endif()
