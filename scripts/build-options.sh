# The command line shared by scripts/setup and scripts/test (sourced):
#
#   [--preset NAME] [BUILD_DIR] [extra cmake arguments...]
#
# Sets preset, build (an absolute folder) and cmake_args.

# The folder of each preset, as CMakePresets.json gives it.
preset_folder() {
  case "$1" in
    default) echo build ;;
    release) echo build-release ;;
    asan-ubsan) echo build-asan ;;
    tsan) echo build-tsan ;;
    *)
      echo "unknown preset $1 (default, release, asan-ubsan or tsan)" >&2
      return 2
      ;;
  esac
}

parse_build_options() {
  preset=default
  if [ "${1:-}" = --preset ]; then
    [ $# -ge 2 ] || { echo "--preset needs a name" >&2; exit 2; }
    preset=$2
    shift 2
  fi
  build="$root/$(preset_folder "$preset")" || exit 2
  # A first argument that is not an option is the build folder.
  if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    mkdir -p "$1"
    build=$(cd "$1" && pwd)
    shift
  fi
  cmake_args=("$@")
}
