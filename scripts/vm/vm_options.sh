# shellcheck shell=bash
# Sourced by the VM scripts: their usage line and their "--name value" options.

# The usage line is the line of the started script's header that begins with its name.
vm_usage() {
  local script=${BASH_SOURCE[-1]}
  sed -n "/^# *${script##*/} /{s/^# *//p;q}" "$script" >&2
  exit 2
}

# vm_options --name=variable... -- "$@": sets each variable from its option's value; an option
# not named, or one without its value, ends with the usage line.
vm_options() {
  local -A target=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    target[${1%%=*}]=${1#*=}
    shift
  done
  shift
  while [ $# -gt 0 ]; do
    [ -n "$1" ] && [ -n "${target[$1]:-}" ] && [ $# -ge 2 ] || vm_usage
    printf -v "${target[$1]}" '%s' "$2"
    shift 2
  done
}
