# Installs the build into a fresh prefix outside the build tree, checks what was installed, and
# builds and runs programs against the prefix alone (programs.cmake). Where a private mount
# namespace can be made (unshare -m, as root), inside it: the product is configured without
# tests while GoogleTest is hidden, the build and source trees are hidden under empty folders,
# /etc/velmora/share/share.dir is the one the install left under the prefix (the machine's /etc
# is never written: /etc is an overlay whose changes live in a tmpfs), and the disagreeing read
# must be described in words. Without a namespace those parts are skipped.
#
# -D arguments: BUILD_DIR, WORK_DIR, SOURCE_DIR, LIBDIR, INCLUDEDIR, SYSCONFDIR, GENERATOR,
#               MAKE_PROGRAM, C_COMPILER, PYTHON (the interpreter the build tree runs), READELF,
#               GTEST_HIDDEN (folders, joined by ":", that make GoogleTest unfindable), EXPORTS
#               (the driver's export list), CATALOGUE_EXPORTS (every export the catalogue gives the driver)

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# Outside the build tree, so that the tree can be hidden while the programs build and run; one
# folder per build tree, replaced by each run.
string(MD5 tag "${BUILD_DIR}")
string(SUBSTRING "${tag}" 0 12 tag)
set(root /tmp/qvampora-install-test-${tag})
file(REMOVE_RECURSE ${root})
set(prefix ${root}/prefix)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(install_output "${run_output}")
file(WRITE ${WORK_DIR}/install_output.txt "${install_output}")

set(share_dir_file ${prefix}/${SYSCONFDIR}/velmora/share/share.dir)
foreach(f ${LIBDIR}/libqvampora.so ${LIBDIR}/libqvamporazel.so ${INCLUDEDIR}/qvAmpora.h
          ${LIBDIR}/cmake/qvAmpora/qvAmporaConfig.cmake ${LIBDIR}/cmake/qvAmpora/qvAmporaConfigVersion.cmake
          ${LIBDIR}/pkgconfig/qvAmpora.pc
          velmora/share/koerrors/qvAmpora/English/qvAmpora.err velmora/share/koerrors/qvAmpora/Japanese/qvAmpora.err
          velmora/share/errors/English/qvapal.err
          # the stand-ins, under the names the driver links or opens
          ${LIBDIR}/libivi.so ${LIBDIR}/libqvsysapi.so ${LIBDIR}/libqvxlator.so.1
          ${LIBDIR}/libqvamporapal.so ${LIBDIR}/libqvamporaboreal.so
          ${SYSCONFDIR}/velmora/share/share.dir)
    if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()
file(READ ${share_dir_file} share_dir)
if(NOT share_dir STREQUAL "${prefix}/velmora/share\n")
    message(FATAL_ERROR "share.dir names '${share_dir}', not ${prefix}/velmora/share")
endif()
# The prefix is not /usr/local: the install says how the driver gets to read it.
set(command "install -D -m 644 ${share_dir_file} /etc/velmora/share/share.dir")
string(FIND "${install_output}" "${command}" at)
if(at LESS 0)
    message(FATAL_ERROR "the install does not print '${command}':\n${install_output}")
endif()

# Every installed library finds the others beside itself, and nothing points into the build tree.
file(GLOB libraries LIST_DIRECTORIES false ${prefix}/${LIBDIR}/lib*.so*)
foreach(library IN LISTS libraries)
    if(IS_SYMLINK ${library})
        continue()
    endif()
    run(${READELF} -d ${library})
    if(NOT run_output MATCHES "\\(RUNPATH\\) +Library runpath: \\[\\$ORIGIN\\]" OR run_output MATCHES "\\(RPATH\\)")
        message(FATAL_ERROR "${library}: run path is not exactly $ORIGIN:\n${run_output}")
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

# What the programs need, copied beside the prefix: the source tree may be hidden.
set(src ${root}/src)
file(COPY ${SOURCE_DIR}/tests/install/consumer ${SOURCE_DIR}/tests/install/consumer.c
    ${SOURCE_DIR}/tests/install/programs.cmake ${SOURCE_DIR}/tests/install/run.cmake
    ${SOURCE_DIR}/examples/source_measure.c
    DESTINATION ${src})
set(programs ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=LD_PRELOAD
    ${CMAKE_COMMAND} -DPREFIX=${prefix} -DLIBDIR=${LIBDIR} -DSRC=${src} -DWORK=${root}/programs
    -DGENERATOR=${GENERATOR} -DC_COMPILER=${C_COMPILER} -DPROBE=${probe})

execute_process(COMMAND unshare -m true RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
    message(STATUS "skipped (no private mount namespace): configuring without GoogleTest, hiding the build "
        "tree, and the description of the disagreeing read")
    run(${programs} -DDESCRIBED=OFF -P ${src}/programs.cmake)
    message(STATUS "${run_output}")
    file(REMOVE_RECURSE ${root})
    return()
endif()

# Inside the namespace. Mount failures leave with 77: the namespace cannot do what the test needs.
string(REPLACE ":" " " gtest_hidden "${GTEST_HIDDEN}")
list(JOIN programs "' '" programs_command)
file(WRITE ${root}/namespace.sh "set -u
cd /
hide() { for d in \"$@\"; do if [ -d \"$d\" ]; then mount -t tmpfs -o mode=0755 qv-hidden \"$d\" || exit 77; fi; done; }

# The product without its tests, on a machine without GoogleTest. The interpreter is the one the
# build tree found: a version manager's shim in front of it takes seconds a call on a busy machine.
hide ${gtest_hidden}
'${CMAKE_COMMAND}' -S '${SOURCE_DIR}' -B '${root}/notests' -G '${GENERATOR}' -DQV_BUILD_TESTS=OFF \\
    -DCMAKE_C_COMPILER='${C_COMPILER}' -DPython3_EXECUTABLE='${PYTHON}' >'${root}/notests.log' 2>&1 || { cat '${root}/notests.log'; exit 1; }
if [ '${GENERATOR}' = Ninja ]; then
    # What the install target builds: the product and the installed stand-ins, no test.
    '${MAKE_PROGRAM}' -C '${root}/notests' -t commands install >'${root}/notests-plan.log' || exit 1
    grep -q 'libqvampora\\.so' '${root}/notests-plan.log' || { echo 'install builds no libqvampora.so'; exit 1; }
    grep -q 'libqvamporaboreal\\.so' '${root}/notests-plan.log' || { echo 'install builds no simulated instrument'; exit 1; }
    if grep -E '(_test|_bench|_fuzz)\\b' '${root}/notests-plan.log'; then echo 'tests built without QV_BUILD_TESTS'; exit 1; fi
fi
echo 'configured without tests and without GoogleTest'

# The system's share.dir names the prefix's share folder, as the install said to do; the
# machine's /etc stays as it is (the overlay's changes live in a tmpfs of this namespace).
mkdir -p '${root}/etc' && mount -t tmpfs qv-etc '${root}/etc' || exit 77
mkdir '${root}/etc/upper' '${root}/etc/work' || exit 77
mount -t overlay qv-etc -o lowerdir=/etc,upperdir='${root}/etc/upper',workdir='${root}/etc/work' /etc || exit 77
${command} || exit 77

# No build-tree folder on any path: the build and source trees are empty from here on.
hide '${BUILD_DIR}' '${SOURCE_DIR}'
exec '${programs_command}' -DDESCRIBED=ON -P '${src}/programs.cmake'
")
execute_process(COMMAND unshare -m sh ${root}/namespace.sh RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 77)
    message(STATUS "skipped (the namespace cannot mount what the test needs): configuring without GoogleTest, "
        "hiding the build tree, and the description of the disagreeing read\n${out}${err}")
    run(${programs} -DDESCRIBED=OFF -P ${src}/programs.cmake)
    set(out "${run_output}")
elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}) in the private mount namespace:\n${out}\n${err}")
endif()
message(STATUS "${out}")
file(REMOVE_RECURSE ${root})
