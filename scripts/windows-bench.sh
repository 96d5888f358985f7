# shellcheck shell=bash
# Sourced by the Windows benches: windows_bench_prepare cross-builds and makes a Wine prefix for
# the window (removed when the script ends); windows_bench_run DRIVER SCENARIO runs one window
# scenario with the bench DRIVER (build-windows/bench/DRIVER.exe) against kivRtcUtil.exe. The
# caller sets KIV_SCENARIO_TIMEOUT. Run from the repository's root.
windows_bench_prepare() {
  KIV_JOBS=${KIV_JOBS:-5} bash scripts/build-windows.sh
  windows_bench_prefix=$(mktemp -d -t kiv-bench-prefix.XXXXXX)
  trap 'rm -rf "$windows_bench_prefix"' EXIT
  bash scripts/wine-gui-prefix.sh "$windows_bench_prefix/p"
}

windows_bench_run() {
  bash tests/windows/app/run_window_scenario.sh --template "$windows_bench_prefix/p" \
    --driver "build-windows/bench/$1.exe" --tool build-windows/app/kivRtcUtil.exe \
    --scenario "$2"
}
