# Installs the build into a fresh prefix below WORK_DIR and builds a C program against it twice:
# through find_package(qvAmpora) and through pkg-config. Each program is run once.
#
# -D arguments: BUILD_DIR, WORK_DIR, SOURCE_DIR, LIBDIR, INCLUDEDIR, GENERATOR, C_COMPILER,
#               ENGINE_DIR (folders, joined by ":", of the platform libraries the driver links:
#               the IVI engine and the configuration service), EXPORTS (the driver's
#               export list), CATALOGUE_EXPORTS (every export the catalogue gives the driver)

cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f ${LIBDIR}/libqvampora.so ${LIBDIR}/libqvamporazel.so ${INCLUDEDIR}/qvAmpora.h
          ${LIBDIR}/cmake/qvAmpora/qvAmporaConfig.cmake ${LIBDIR}/cmake/qvAmpora/qvAmporaConfigVersion.cmake
          ${LIBDIR}/pkgconfig/qvAmpora.pc
          velmora/share/koerrors/qvAmpora/English/qvAmpora.err velmora/share/koerrors/qvAmpora/Japanese/qvAmpora.err
          velmora/share/errors/English/qvapal.err)
    if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()

# The first function of the driver's export list that the header declares, if any.
set(probe "")
file(STRINGS ${CATALOGUE_EXPORTS} known)
file(STRINGS ${EXPORTS} listed REGEX "^[A-Za-z_]")
foreach(name IN LISTS listed)
    if(name IN_LIST known AND NOT name STREQUAL "qvxlator_exported_create")
        set(probe ${name})
        break()
    endif()
endforeach()
message(STATUS "function referred to: ${probe}")

set(runtime_path "LD_LIBRARY_PATH=${prefix}/${LIBDIR}:${ENGINE_DIR}")
set(link_path "-Wl,-rpath-link,${ENGINE_DIR}")

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DQV_PROBE_FUNCTION=${probe}
    -DCMAKE_EXE_LINKER_FLAGS=${link_path})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -E env ${runtime_path} ${WORK_DIR}/consumer/consumer)
message(STATUS "find_package program: ${run_output}")

# Through pkg-config.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig pkg-config --cflags --libs qvAmpora)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
if(probe)
    set(define -DQV_PROBE_FUNCTION=${probe})
endif()
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${define} ${SOURCE_DIR}/tests/install/consumer.c
    ${flags} ${link_path} -o ${WORK_DIR}/pkgconfig_consumer)
run(${CMAKE_COMMAND} -E env ${runtime_path} ${WORK_DIR}/pkgconfig_consumer)
message(STATUS "pkg-config program: ${run_output}")
