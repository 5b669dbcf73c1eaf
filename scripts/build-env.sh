# Sourced by run.sh and test.sh: the compiler cache every build goes through.
# Paths under this checkout are hashed relative to it and the build folder
# is left out of the hash, so a clone in another folder hits what this one
# compiled. STEREOVANE_CCACHE=0 builds without it.
STEREOVANE_LAUNCHER=()
if [ "${STEREOVANE_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD
  export CCACHE_NOHASHDIR=true
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  # Depend mode: on a miss the compiler's own dependency list (Ninja asks for
  # one) keys the result, instead of a second run of the preprocessor, which
  # costs a cold build (a new machine's) about a tenth of its compile time.
  export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
  STEREOVANE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
