#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with MinGW-w64 into build-windows/, and
# beside them the zip and the per-user installer (build-windows/kivRtcUtil-windows.zip, .msi).
#   KIV_JOBS=N   parallel build jobs (default: number of cores)
# Extra arguments go to cmake's configure step (e.g. -DCMAKE_BUILD_TYPE=Debug).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${KIV_JOBS:-$(nproc)}
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build-windows -j "$jobs"
echo "build-windows: build-windows/kivRtcUtil-windows.zip build-windows/kivRtcUtil-windows.msi"
