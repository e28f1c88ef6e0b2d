# The forwarding benchmark runs the public library's generated exports beside direct calls
# of the plug-in itself: once on the simulated instrument plug-in, once on a plug-in that
# answers at once, so that the driver's own cost stands out.
function(qv_forwarding_bench name plugin_target plugin_path)
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/forwarding.cpp)
    target_link_libraries(${name} PRIVATE qvampora benchmark::benchmark_main ${CMAKE_DL_LIBS})
    target_include_directories(${name} PRIVATE ${QV_GENERATED_DIR}/include)
    target_compile_definitions(${name} PRIVATE QV_PLUGIN_PATH="${plugin_path}")
    add_dependencies(${name} ${plugin_target})
endfunction()
if(TARGET qvampora AND TARGET simplugin_pal)
    qv_forwarding_bench(forwarding_bench simplugin_pal ${QV_SIMPLUGIN_DIR}/pal/libqvamporapal.so)
endif()
if(TARGET qvampora AND TARGET leanplugin)
    qv_forwarding_bench(forwarding_lean_bench leanplugin ${QV_LEANPLUGIN_DIR}/libqvamporapal.so)
endif()
