#!/bin/bash
# Runs a compile with every path under the source folder made relative to
# the build folder, the compiler's working folder, as the compiler cache does
# when it runs (scripts/build-env.sh). The compiler then writes no path of
# the build machine into what it makes: clang's prefix maps reach the debug
# information and __FILE__, but not the names the undefined-behaviour checks
# give a lambda's type, nor the file names of their reports, which follow the
# path the compiler was handed.
#
# Usage: RelativePaths.sh SOURCE_DIR RELATIVE COMMAND...
# (RELATIVE: the source folder as seen from the build folder)
source_dir=$1 relative=$2
shift 2
args=()
for arg in "$@"; do
  case $arg in
    # The maps name the absolute folders on purpose.
    -ffile-prefix-map=* | -fdebug-prefix-map=* | -fmacro-prefix-map=*) ;;
    *) arg=${arg//"$source_dir/"/"$relative/"} ;;
  esac
  args+=("$arg")
done
exec "${args[@]}"
