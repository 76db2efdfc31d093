#!/bin/sh
# lmshots given an option in place of its folder: refused with the usage, and no folder made.
#     shots_refuse_option.sh <lmshots program>
set -u
prog=$(realpath "$1") || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
for arg in --help -o; do
  "$prog" "$arg" >/dev/null 2>"$work/err"
  rc=$?
  if [ "$rc" -ne 2 ]; then echo "lmshots $arg: exit $rc, not 2"; exit 1; fi
  if [ -e "$work/$arg" ]; then echo "lmshots $arg made a folder $arg"; exit 1; fi
  grep -q usage "$work/err" || { echo "lmshots $arg: no usage shown"; exit 1; }
done
exit 0
