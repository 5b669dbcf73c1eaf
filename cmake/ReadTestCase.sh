#!/bin/sh
# Reports one GoogleTest case from the run RunTestProgram.sh made of its
# program: prints the case's output and exits with its result. Listing the
# program's cases (--gtest_list_tests) runs the program itself.
#
# Usage: ReadTestCase.sh RESULTS SHARDS PROGRAM --gtest_filter=CASE [ARGS...]
set -u
results=$1 shards=$2 program=$3
shift 3
case "$*" in
  *--gtest_list_tests*) exec "$program" "$@" ;;
esac
name=
for argument in "$@"; do
  case "$argument" in
    --gtest_filter=*) name=${argument#--gtest_filter=} ;;
  esac
done
encoded=$(printf '%s' "$name" | tr '/' '%')

for dir in "$results/$shards"-*; do
  file="$dir/$encoded"
  [ -f "$file" ] || continue
  cat "$file"
  last=$(tail -n 1 "$file" | cut -c1-13)
  case "$last" in
    "[       OK ] "|"[  SKIPPED ] ") exit 0 ;;
    "[  FAILED  ] ") exit 1 ;;
  esac
  echo "The program ended during this case; the end of its run:"
  tail -n 40 "$dir/log"
  exit 1
done
echo "$name did not run: its program stopped before it (see the program's run in $results)."
exit 1
