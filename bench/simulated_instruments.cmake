# Benchmarks through the public library on the simulated instruments, with the
# independent-channels plug-in beside them:
#   import_export_public_bench  configuration export and import of independent-channels sessions,
#                               against the public typed-attribute functions;
#   import_export_sequences_bench  the same with thousands of advanced sequences, against making
#                               them through the public functions;
#   fork_bench                  a fork with many sessions open against one with none, and how
#                               long it holds up calls of other threads;
#   independent_channels_bench  independent-channels sessions against ordinary ones;
#   session_lock_bench          one session shared by threads: their pace, and the longest
#                               wait for its lock;
#   simulated_runs_bench        calls beside a long run of a simulated channel, against the same
#                               beside a short one or with nothing running, and writes into a run;
#   simulated_run_steps_bench   steps a run makes one by one, runs a guard watches closely, Initiate
#                               of a long sequence against its SetSequence, and FetchMultiple from
#                               a full buffer.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    foreach(name fork import_export_public import_export_sequences independent_channels session_lock
            simulated_runs simulated_run_steps)
        add_executable(${name}_bench ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
        target_link_libraries(${name}_bench PRIVATE qvampora ivi_standin sysapi_standin
            benchmark::benchmark_main ${CMAKE_DL_LIBS})
        target_compile_definitions(${name}_bench PRIVATE QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
            QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>")
        add_dependencies(${name}_bench simplugins qvamporazel)
    endforeach()
endif()
