# shellcheck shell=bash
# Sourced by the generated guest_run.sh inside the test VM: runs each step within a time limit,
# reports it on the result channel and ends with the number of failed steps.
failed=0
export XDG_RUNTIME_DIR=/tmp/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

step() {
  local name=$1
  shift
  echo "=== step $name: $*"
  local start=$EPOCHREALTIME
  timeout -k 5 "${KIV_STEP_TIMEOUT:-60}" "$@"
  local status=$?
  [ "$status" -eq 124 ] && echo "=== step $name: killed after ${KIV_STEP_TIMEOUT:-60} s"
  local ms=$(( (${EPOCHREALTIME/./} - ${start/./}) / 1000 ))
  echo "=== step $name: exit status $status after $ms ms"
  echo "KIV-STEP $name status $status ($ms ms)" >"${KIV_VM_RESULTS:-/dev/null}"
  [ "$status" -eq 0 ] || failed=$((failed + 1))
}

finish() {
  exit "$failed"
}
