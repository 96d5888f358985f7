# shellcheck shell=bash
# Sourced: copy_wine_prefix TEMPLATE DIR makes DIR a prefix of its own from TEMPLATE (a prefix
# made for the run and not used itself). The Windows system folders, 670 MB of programs and
# libraries that Wine only reads, are hard links to the template's files; everything else (the
# registry, the profiles, the .ini files) is copied. A copy then writes megabytes, not hundreds.
copy_wine_prefix() {
  local template=$1 dir=$2 shared=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs)
  local excludes=() d
  for d in "${shared[@]}"; do excludes+=(--exclude="./$d"); done
  mkdir -p "$dir" &&
    tar -C "$template" -cf - "${excludes[@]}" . | tar -C "$dir" -xf - || return 1
  for d in "${shared[@]}"; do
    [ -d "$template/$d" ] || continue
    cp -al "$template/$d" "$dir/$d" || return 1
  done
}
