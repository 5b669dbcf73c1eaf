#!/bin/sh
# Runs the cases of one GoogleTest program (or one shard of them) in a single
# process and files each case's output under RESULTS, where ReadTestCase.sh
# reports it as that case's own CTest result. Starting a sanitized test
# program costs more than most of its cases, so a program's cases share one
# process instead of one each.
#
# Usage: RunTestProgram.sh RESULTS SHARDS INDEX PROGRAM [ARGS...]
# It fails (and prints the whole run) when the process ended in a way no case
# accounts for: a crash, a sanitizer's report, leaks found at exit, or a
# failure status with every case passed.
set -u
results=$1 shards=$2 index=$3
shift 3
dir="$results/$shards-$index"
rm -rf "$dir"
mkdir -p "$dir"
log="$dir/log"

if [ "$shards" -gt 1 ]; then
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index "$@" --gtest_color=no >"$log" 2>&1
else
  "$@" --gtest_color=no >"$log" 2>&1
fi
status=$?

# One file per case, named after the case with '/' written as '%'. A case's
# file ends with its OK, FAILED or SKIPPED line, or with nothing when the
# process ended inside it.
awk -v dir="$dir" '
  function file_of(name) { gsub("/", "%", name); return dir "/" name }
  /^\[ RUN      \] / {
    if (current != "") { close(file) }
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
' "$log"
read -r started failed unfinished <"$dir/summary"

if [ "$status" -eq 0 ] && [ "$unfinished" -eq 0 ]; then
  echo "$started cases ran"
  exit 0
fi
if [ "$status" -eq 1 ] && [ "$unfinished" -eq 0 ] && [ "$failed" -gt 0 ]; then
  # Ordinary failures: each failing case reports itself.
  echo "$started cases ran, $failed failed"
  exit 0
fi
cat "$log"
echo "The program ended with status $status outside any case's own result."
exit 1
