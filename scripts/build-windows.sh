#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with MinGW-w64 into build-windows/, and
# beside them the zip and the per-user installer (build-windows/kivRtcUtil-windows.zip, .msi).
#   --sign FILE.pfx              sign every program and the MSI with this certificate and key
#                                (osslsigncode, Authenticode SHA-256)
#   --sign-password-file FILE    the PKCS#12 file's password is the first line of FILE
#   --sign-timestamp URL         time-stamp the signatures at this RFC 3161 server
#   KIV_JOBS=N   parallel build jobs (default: number of cores)
# Other arguments go to cmake's configure step (e.g. -DCMAKE_BUILD_TYPE=Debug). Without
# --sign nothing is signed, also after a signed build.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "build-windows.sh: $*" >&2
  echo "usage: build-windows.sh [--sign FILE.pfx [--sign-password-file FILE] [--sign-timestamp URL]] [CMAKE-ARGS...]" >&2
  exit 2
}
absolute() { # a file that must exist, as an absolute path
  [ -f "$2" ] || usage "$1: no such file: $2"
  echo "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
}
sign='' sign_password='' sign_timestamp=''
cmake_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --sign | --sign-password-file | --sign-timestamp)
      [ $# -ge 2 ] && [ -n "$2" ] || usage "$1 needs a value"
      case $1 in
        --sign) sign=$(absolute "$1" "$2") ;;
        --sign-password-file) sign_password=$(absolute "$1" "$2") ;;
        --sign-timestamp) sign_timestamp=$2 ;;
      esac
      shift 2
      ;;
    *)
      cmake_args+=("$1")
      shift
      ;;
  esac
done
if [ -z "$sign" ] && { [ -n "$sign_password" ] || [ -n "$sign_timestamp" ]; }; then
  usage "--sign-password-file and --sign-timestamp belong to --sign"
fi

bash scripts/install-deps.sh

jobs=${KIV_JOBS:-$(nproc)}
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SIGN_PFX="$sign" \
  -DKIV_SIGN_PASSWORD_FILE="$sign_password" -DKIV_SIGN_TIMESTAMP="$sign_timestamp" \
  ${cmake_args[@]+"${cmake_args[@]}"} >/dev/null
cmake --build build-windows -j "$jobs"
echo "build-windows: build-windows/kivRtcUtil-windows.zip build-windows/kivRtcUtil-windows.msi"
if [ -n "$sign" ]; then
  echo "build-windows: the programs and the MSI are signed with $sign${sign_timestamp:+, time-stamped at $sign_timestamp}"
fi
