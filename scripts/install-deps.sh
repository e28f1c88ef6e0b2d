#!/usr/bin/env bash
# Installs every package the project builds and tests with, from Debian's archive.
set -euo pipefail

packages=(
    clang
    cmake
    g++
    gdb
    libbenchmark-dev
    libboost-dev
    libclang-rt-dev
    libgmock-dev
    libgtest-dev
    liblua5.1-0-dev
    lld
    locales-all
    lua-cjson
    lua-cjson-dev
    lua-dkjson
    lua-filesystem
    ninja-build
    pkgconf
    python3
    rapidjson-dev
)

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
