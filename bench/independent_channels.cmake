# Independent-channels sessions against ordinary ones, through the public library on the
# simulated instruments.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    add_executable(independent_channels_bench ${CMAKE_CURRENT_SOURCE_DIR}/independent_channels.cpp)
    target_link_libraries(independent_channels_bench PRIVATE qvampora ivi_standin sysapi_standin
        benchmark::benchmark_main ${CMAKE_DL_LIBS})
    target_compile_definitions(independent_channels_bench PRIVATE QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
        QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>")
    add_dependencies(independent_channels_bench simplugins qvamporazel)
endif()
