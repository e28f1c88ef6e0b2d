#!/usr/bin/env bash
# Installs the dependencies, builds the project and runs the main example: a simulated
# source-measure unit sourced, measured and asked something it refuses.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target example_source_measure
# The driver finds its device plug-ins by library name; the simulated one is in the build.
LD_LIBRARY_PATH="$PWD/build/standins/simplugin/pal${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    build/examples/example_source_measure
