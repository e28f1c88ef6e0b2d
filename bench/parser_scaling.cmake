# The scaling benchmark reads its large inputs from files the input generator writes at
# build time, so the same texts serve the benchmark and the fuzz targets.
if(TARGET parser_scaling_bench)
    set(qv_parser_inputs ${CMAKE_CURRENT_BINARY_DIR}/parser_inputs)
    add_custom_command(OUTPUT ${qv_parser_inputs}/stamp
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_parser_inputs.py ${qv_parser_inputs}
        COMMAND ${CMAKE_COMMAND} -E touch ${qv_parser_inputs}/stamp
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_parser_inputs.py
        COMMENT "Large parser inputs")
    add_custom_target(parser_scaling_inputs DEPENDS ${qv_parser_inputs}/stamp)
    add_dependencies(parser_scaling_bench parser_scaling_inputs)
    target_compile_definitions(parser_scaling_bench PRIVATE QV_PARSER_INPUTS_DIR="${qv_parser_inputs}")
endif()
