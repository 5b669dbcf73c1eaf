#!/bin/sh
# Runs the cases of one GoogleTest program (or one shard of them) in a single
# process and files each case's output under RESULTS, where ReadTestCase.sh
# reports it as that case's own CTest result and CheckTestProgram.sh reports
# the run as a whole. Starting a sanitized test program costs more than most
# of its cases, so a program's cases share one process instead of one each.
#
# Usage: RunTestProgram.sh RESULTS SHARDS INDEX PROGRAM [ARGS...]
# This is the fixture the program's case reports and its verdict need. It
# fails only when it cannot file the run: a fixture that failed would leave
# every case of the program "Not Run", and one failing case would read as a
# hundred.
set -u
results=$1 shards=$2 index=$3
shift 3
dir="$results/$shards-$index"
rm -rf "$dir"
mkdir -p "$dir" || exit 1
log="$dir/log"

if [ "$shards" -gt 1 ]; then
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index "$@" --gtest_color=no >"$log" 2>&1
else
  "$@" --gtest_color=no >"$log" 2>&1
fi
status=$?

# One file per case, named after the case with '/' written as '%'. A case's
# file ends with its OK, FAILED or SKIPPED line, or with nothing when the
# process ended inside it. A case's own output may hold another run's case
# lines (a case that starts this program again and prints what the child
# wrote): while a case is open, only its own closing line closes it.
awk -v dir="$dir" '
  function file_of(name) { gsub("/", "%", name); return dir "/" name }
  current == "" && /^\[ RUN      \] / {
    current = substr($0, 14); file = file_of(current); started++
    print > file; next
  }
  current != "" {
    print > file
    closing = substr($0, 1, 13)
    if ((closing == "[       OK ] " || closing == "[  FAILED  ] " || closing == "[  SKIPPED ] ") &&
        substr($0, 14, length(current)) == current &&
        substr($0, 14 + length(current), 1) ~ /^( |,|)$/) {
      if (closing == "[  FAILED  ] ") failed++
      close(file); current = ""
    }
  }
  END {
    printf "%d %d %d\n", started, failed + 0, (current != "") > (dir "/summary")
  }
' "$log" || exit 1
echo "$status" >"$dir/status" || exit 1
read -r started failed unfinished <"$dir/summary"
echo "$started cases ran, $failed failed; the program ended with status $status"
