#!/usr/bin/env bash
# Installs the dependencies, then builds and runs the whole test suite: a plain build (and a
# short run of every benchmark), AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer for the concurrency tests, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Compile jobs are twice the cores: on a machine other work keeps busy, the scheduler shares the
# cores among runnable threads, so a build with more jobs keeps its share (a quiet machine builds
# as fast either way; the largest sanitizer compile takes about 0.7 GB). Tests keep one job a core:
# many of them measure time.
build_jobs=$((jobs * 2))
scripts/install-deps.sh

# The test trees keep line tables only (-g1): every stack trace, a sanitizer's included, still
# names function, file and line, and a test compiles up to a third faster (less at -O0).
debug_info=(
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    "-DCMAKE_C_FLAGS_DEBUG=-g1" "-DCMAKE_CXX_FLAGS_DEBUG=-g1")

# run_config <folder> <target> <cmake options...>: the ThreadSanitizer and fuzz trees build only
# what their runs need (qv_concurrency_tests, qv_fuzz_targets).
run_config() {
    local dir=$1 target=$2
    shift 2
    echo "=== ${dir} (from $(date -u +%T))"
    cmake -S . -B "${dir}" -G Ninja "${debug_info[@]}" "$@"
    cmake --build "${dir}" -j "${build_jobs}" --target "${target}"
}

run_config build all
(cd build && ctest --output-on-failure --timeout 900 -j "${jobs}")
# Every benchmark once, briefly, so that CI shows they still run; their figures are for people
# to read, never judged here. Of the rows of one benchmark that differ only in their numbers (sizes,
# delays, threads) the first runs, the smallest: the large rows build runs of a million steps and
# sessions of thousands of channels, and took most of an hour on a busy machine.
first_rows() {
    "$1" --benchmark_list_tests | awk -F/ '{
        key = $1
        for (i = 2; i <= NF; ++i) if ($i !~ /^([A-Za-z_]+:)?-?[0-9]+$/) key = key "/" $i
        if (!(key in seen)) { seen[key] = 1; gsub(/[][\\.^$*+?(){}|]/, "\\\\&"); print }
    }' | paste -sd'|'
}
for bench in build/bench/*_bench; do
    echo "=== ${bench} (from $(date -u +%T))"
    "${bench}" --benchmark_min_time=0.01 --benchmark_filter="^($(first_rows "${bench}"))\$"
done

run_config build-asan all -DQV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --timeout 900 -j "${jobs}")

run_config build-tsan qv_concurrency_tests -DQV_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 \
    ctest --output-on-failure --timeout 900 -j "${jobs}" -L concurrency --no-tests=ignore)

if command -v clang++ >/dev/null 2>&1; then
    CC=clang CXX=clang++ run_config build-fuzz qv_fuzz_targets -DQV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    (cd build-fuzz && ctest --output-on-failure --timeout 900 -j "${jobs}" -L fuzz --no-tests=ignore)
fi
echo "=== all stages passed ($(date -u +%T))"
