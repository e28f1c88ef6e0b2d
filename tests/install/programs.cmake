# Builds the main example (source_measure.c) and the consumer program (consumer.c) against an
# installed prefix alone, once through find_package(qvAmpora) and once through pkg-config, and
# runs each without LD_LIBRARY_PATH: a simulated instrument opens and measures, and a session over
# two simulated instruments opens and reports a disagreeing read.
#
# -D arguments: PREFIX, LIBDIR, SRC (the copied sources), WORK, GENERATOR, C_COMPILER,
#               PROBE (an export the consumer refers to, or empty), DESCRIBED (ON: the system's
#               share.dir names the prefix's share folder, so the read must be described in words)

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

function(expect text what)
    foreach(part IN LISTS ARGN)
        string(FIND "${text}" "${part}" at)
        if(at LESS 0)
            message(FATAL_ERROR "${what} does not print '${part}':\n${text}")
        endif()
    endforeach()
endfunction()

# Checks the output of both programs built one way.
function(check_programs how measure consumer)
    run(${measure})
    expect("${run_output}" "${how} main example"
        "Opened a simulated K411"
        "measured 5.000 V and 0.005000 A"
        "Voltage level: error 0xBFFA0010"
        "Closed.")
    set(summary "${how} main example:\n${run_output}")
    run(${consumer})
    expect("${run_output}" "${how} consumer"
        "Opened one session over SimA/0 and SimB/0."
        "Read over both: 0xBFFA9193: "
        "Closed.")
    if(DESCRIBED)
        # The explanation of the code from the prefix's share folder, and the two instruments
        # with the values they disagree on.
        expect("${run_output}" "${how} consumer"
            "the channels of the session have different values"
            "Device: SimA" "Value: 2.0" "Device: SimB" "Value: 3.0")
    endif()
    message(STATUS "${summary}${how} consumer:\n${run_output}")
endfunction()

file(REMOVE_RECURSE ${WORK})
set(ENV{LD_LIBRARY_PATH} "")
if(PROBE)
    set(define -DQV_PROBE_FUNCTION=${PROBE})
endif()

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${SRC}/consumer -B ${WORK}/cmake -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX} -DQV_PROBE_FUNCTION=${PROBE})
run(${CMAKE_COMMAND} --build ${WORK}/cmake)
check_programs("find_package" ${WORK}/cmake/source_measure ${WORK}/cmake/consumer)

# Through pkg-config.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig pkg-config --cflags --libs qvAmpora)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK}/pkgconfig)
foreach(program source_measure consumer)
    run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${define} ${SRC}/${program}.c ${flags}
        -o ${WORK}/pkgconfig/${program})
endforeach()
check_programs("pkg-config" ${WORK}/pkgconfig/source_measure ${WORK}/pkgconfig/consumer)
