#!/bin/bash
# Runs a compile with the paths of its sources and include folders under the
# source folder made relative to the build folder, the compiler's working
# folder, as the compiler cache does when it runs (scripts/build-env.sh). The
# compiler then writes no path of the build machine into what it makes:
# clang's prefix maps reach the debug information and __FILE__, but not the
# names the undefined-behaviour checks give a lambda's type, nor the file
# names of their reports, which follow the path the compiler was handed.
# Other arguments (a macro's value that names a folder) are left as they are.
#
# Usage: RelativePaths.sh SOURCE_DIR RELATIVE COMMAND...
# (RELATIVE: the source folder as seen from the build folder)
source_dir=$1 relative=$2
shift 2
build_dir=$PWD

# The path made relative: to the build folder when inside it (generated
# sources, batch files), else through the source folder.
relative_path() {
  case $1 in
    "$build_dir"/*) path=${1#"$build_dir"/} ;;
    "$source_dir"/*) path=$relative/${1#"$source_dir"/} ;;
    *) path=$1 ;;
  esac
}

args=()
path_follows=0
for arg in "$@"; do
  if [ "$path_follows" = 1 ]; then
    path_follows=0
    relative_path "$arg" && arg=$path
  else
    case $arg in
      -I | -isystem | -iquote | -idirafter | -include) path_follows=1 ;;
      -I/*) relative_path "${arg#-I}" && arg=-I$path ;;
      /*) relative_path "$arg" && arg=$path ;;
    esac
  fi
  args+=("$arg")
done
exec "${args[@]}"
