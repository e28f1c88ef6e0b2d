#!/usr/bin/env bash
# Installs the dependencies, builds the project and runs the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target example_status_report
build/examples/example_status_report
