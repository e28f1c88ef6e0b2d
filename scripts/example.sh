#!/usr/bin/env bash
# Installs the dependencies, builds the project and runs the main example: a simulated
# source-measure unit sourced, measured and asked something it refuses.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of compile jobs.
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target example_source_measure
# The driver finds its device plug-ins by library name; the simulated one is in the build.
LD_LIBRARY_PATH="$PWD/build/standins/simplugin/pal${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    build/examples/example_source_measure
