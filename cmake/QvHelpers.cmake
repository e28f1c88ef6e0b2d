# Build helpers shared by every folder.

add_compile_options(-Wall -Wextra)
# Raise sites record their source file relative to the project root.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

if(QV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QV_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT QV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QV_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Under a sanitizer every check site and global carries a record of pointers, so the plug-in library
# holds over a million relative relocations, about 30 MB of table that the loader reads at each of
# the many process starts the tests make. Packed (DT_RELR) the table is a few hundred kilobytes.
# The sanitizer trees only: the product as shipped keeps the loader requirements it has.
if(NOT QV_SANITIZE STREQUAL "")
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QV_HAVE_PACKED_RELOCATIONS)
    if(QV_HAVE_PACKED_RELOCATIONS)
        string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,-z,pack-relative-relocs")
        string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,-z,pack-relative-relocs")
    endif()
endif()

if(QV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QV_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()

# Test programs link with lld where the toolchain has it: a few hundred of them link against
# the large core archives, and the default linker takes twice its time over each.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" QV_HAVE_LLD)

# qv_add_gtest(NAME <name> SOURCES <files...> [LIBS <libs...>] [DEFINITIONS <defs...>]
#              [DEPENDS <targets...>] [ENVIRONMENT <VAR=value...>] [ONE_PROCESS <suites...>]
#              [CONCURRENCY])
# A GoogleTest executable registered with CTest. CONCURRENCY labels it for the
# ThreadSanitizer run, where no other test exists, and puts it into the target
# qv_concurrency_tests, which builds what that run needs and nothing more. DEFINITIONS are
# private compile definitions; DEPENDS names targets (fixture libraries the test opens
# by path) that must be built first; ENVIRONMENT is what CTest runs the test with.
# ONE_PROCESS names test suites (as GoogleTest prints them, "Prefix/Suite") whose cases run
# together as one CTest test: a table of hundreds of cheap in-process cases costs a process
# start-up each otherwise, seconds apiece under a sanitizer. A failing case still names itself
# in the test's output.
#
# Test code compiles without optimisation in every tree: it calls the product, which keeps its
# own flags, and optimising the tests' expanded assertions cost an eighth of the plain build.
function(qv_add_gtest)
    cmake_parse_arguments(T "CONCURRENCY" "NAME" "SOURCES;LIBS;DEFINITIONS;DEPENDS;ENVIRONMENT;ONE_PROCESS" ${ARGN})
    if(QV_FUZZ)
        return()
    endif()
    if(QV_SANITIZE STREQUAL "thread" AND NOT T_CONCURRENCY)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    if(T_LIBS)
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
    else()
        target_link_libraries(${T_NAME} PRIVATE qvcore_zel)
    endif()
    target_link_libraries(${T_NAME} PRIVATE GTest::gmock GTest::gtest_main)
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${QV_GENERATED_DIR})
    target_compile_options(${T_NAME} PRIVATE -O0)
    if(QV_HAVE_LLD)
        target_link_options(${T_NAME} PRIVATE -fuse-ld=lld)
    endif()
    if(T_DEFINITIONS)
        target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
        add_dependencies(${T_NAME} ${T_DEPENDS})
    endif()
    if(T_CONCURRENCY)
        set_property(GLOBAL APPEND PROPERTY QV_CONCURRENCY_TESTS ${T_NAME})
    endif()
    # One label per test: discovered tests cannot carry a list of them.
    if(T_CONCURRENCY)
        set(label concurrency)
    else()
        set(label unit)
    endif()
    set(environment)
    if(T_ENVIRONMENT)
        set(environment ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    set(discovered)
    foreach(suite IN LISTS T_ONE_PROCESS)
        add_test(NAME ${suite} COMMAND ${T_NAME} --gtest_filter=${suite}.*
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${suite} PROPERTIES LABELS ${label} ${environment})
        list(APPEND discovered ${suite}.*)
    endforeach()
    if(discovered)
        list(JOIN discovered ":" discovered)
        set(discovered TEST_FILTER "-${discovered}")
    endif()
    gtest_discover_tests(${T_NAME}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS ${label} ${environment}
        ${discovered}
        DISCOVERY_TIMEOUT 60)
endfunction()

# qv_add_script_test(NAME <name> COMMAND <args...>)
# A check run by a Python script, registered with the unit tests of the plain and
# address-sanitizer builds.
function(qv_add_script_test)
    cmake_parse_arguments(S "" "NAME" "COMMAND" ${ARGN})
    if(QV_FUZZ OR QV_SANITIZE STREQUAL "thread")
        return()
    endif()
    add_test(NAME ${S_NAME} COMMAND ${Python3_EXECUTABLE} ${S_COMMAND})
    set_tests_properties(${S_NAME} PROPERTIES LABELS unit)
endfunction()

# qv_add_test_install_root(<name> <folder>)
# An object library holding the install root compiled to <folder>: a test linking
# $<TARGET_OBJECTS:<name>> reads the installed system's files from there.
function(qv_add_test_install_root name folder)
    add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/support/install_root.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE QV_INSTALL_ROOT="${folder}")
endfunction()

# qv_add_fuzz_target(NAME <name> SOURCES <files...> [LIBS <libs...>] [LARGE <shapes...>])
# A libFuzzer target, run by CTest for a bounded time on a copy of its corpus; the target
# qv_fuzz_targets builds them all.
# Inputs may grow to 1 MB, and one input may take at most QV_FUZZ_INPUT_SECONDS: a parser
# whose cost grows faster than its input fails as a timeout instead of passing slowly. The limit
# is wall time: the largest linear parse (1 MB of device names) takes about 4 s on a quiet
# eight-core machine and 12 s at load 25, while a cost that grows faster takes minutes or more.
# LARGE names shapes of tools/gen_parser_inputs.py written into the corpus at the largest
# input size before the run, so the run starts from such an input instead of hoping to
# grow one.
set(QV_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in CTest")
set(QV_FUZZ_MAX_LEN 1048576 CACHE STRING "Largest input in bytes a fuzz target is given")
set(QV_FUZZ_INPUT_SECONDS 30 CACHE STRING "Seconds one fuzz input may take before it counts as a hang")
function(qv_add_fuzz_target)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;LARGE" ${ARGN})
    if(NOT QV_FUZZ)
        return()
    endif()
    add_executable(${F_NAME}_fuzz ${F_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS ${F_NAME}_fuzz)
    target_link_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer)
    target_include_directories(${F_NAME}_fuzz PRIVATE ${CMAKE_SOURCE_DIR} ${QV_GENERATED_DIR})
    if(F_LIBS)
        target_link_libraries(${F_NAME}_fuzz PRIVATE ${F_LIBS})
    else()
        target_link_libraries(${F_NAME}_fuzz PRIVATE qvcore_zel)
    endif()
    set(seed ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${F_NAME})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus/${F_NAME})
    set(large "")
    if(F_LARGE)
        string(JOIN " " shapes ${F_LARGE})
        set(large " && '${Python3_EXECUTABLE}' '${CMAKE_SOURCE_DIR}/tools/gen_parser_inputs.py' '${work}' --sizes ${QV_FUZZ_MAX_LEN} --shapes ${shapes}")
    endif()
    add_test(NAME fuzz_${F_NAME}
        COMMAND ${CMAKE_COMMAND} -E env
            sh -c "rm -rf '${work}' && mkdir -p '${work}' && { cp -r '${seed}/.' '${work}/' 2>/dev/null || true; }${large} && exec \"$0\" -max_total_time=${QV_FUZZ_SECONDS} -max_len=${QV_FUZZ_MAX_LEN} -timeout=${QV_FUZZ_INPUT_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 '${work}'"
            $<TARGET_FILE:${F_NAME}_fuzz>)
    set_tests_properties(fuzz_${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# qv_add_product_library(<target> <output name> <core library> LISTS <export lists...> SOURCES <files...>)
# A product shared library that exports exactly the C entry points of its lists. It is never
# unloaded once loaded (-z nodelete): support/process_lifetime.h says why.
function(qv_add_product_library target output core)
    cmake_parse_arguments(P "" "" "LISTS;SOURCES" ${ARGN})
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${output}.map)
    add_custom_command(OUTPUT ${map}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_version_script.py ${map} ${P_LISTS}
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_version_script.py ${P_LISTS}
        COMMENT "Export list of ${output}")
    add_custom_target(${target}_exports DEPENDS ${map})
    add_library(${target} SHARED ${P_SOURCES})
    add_dependencies(${target} ${target}_exports)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${output}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LINK_DEPENDS ${map})
    target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined -Wl,-z,nodelete)
    target_link_libraries(${target} PRIVATE ${core})
    set_property(TARGET ${target} PROPERTY QV_EXPORT_LISTS ${P_LISTS})
endfunction()
