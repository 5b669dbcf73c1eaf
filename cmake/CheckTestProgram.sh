#!/bin/sh
# Reports the run RunTestProgram.sh made of one GoogleTest program (or one
# shard): it passes when the program ended with status 0 and no case was cut
# short, and otherwise prints the whole run. Each case reports its own
# result beside it (ReadTestCase.sh), so a failing case fails here too while
# the cases that passed still pass.
#
# Usage: CheckTestProgram.sh RESULTS SHARDS INDEX
set -u
dir="$1/$2-$3"
if [ ! -f "$dir/status" ] || [ ! -f "$dir/summary" ]; then
  echo "The program's run left no results in $dir."
  exit 1
fi
read -r status <"$dir/status"
read -r started failed unfinished <"$dir/summary"
if [ "$status" -eq 0 ] && [ "$unfinished" -eq 0 ] && [ "$failed" -eq 0 ]; then
  echo "$started cases ran"
  exit 0
fi
cat "$dir/log"
if [ "$unfinished" -ne 0 ]; then
  echo "The program ended with status $status during a case."
elif [ "$failed" -gt 0 ]; then
  echo "$started cases ran, $failed failed (status $status)."
else
  echo "The program ended with status $status outside any case's own result."
fi
exit 1
