#!/usr/bin/env bash
# Checks that every source file outside the platform backends compiles for
# Windows: each is run through the mingw-w64 compiler with -fsyntax-only.
# The third-party headers the sources use are made visible through a folder
# that holds only them, so that no header of the Linux system leaks in.
#   JOBS   parallel compilers (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/../.."

cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
cc=${MINGW_CC:-x86_64-w64-mingw32-gcc-posix}
jobs=${JOBS:-$(nproc)}

# The other systems' backends (platform/<system>/, *_posix.cpp); what the
# Windows build leaves out: the network between processes (KEZO_TCP) and the
# Python binding; what measures or fuzzes only the Linux build; the tests that
# still call the system directly (process start and wait, dlopen, environment,
# mkdtemp, the file size limit, thread affinity); and the tests that replace
# operator new for every shared object of the process (the allocation counts,
# the failing allocation), which only ELF does.
excluded='^((kezo/src|tools|plugin)/platform/(posix|linux)/|bench/|fuzz/)|_posix\.cpp$'
excluded+='|^(kezo/net|tests/net|tools/net|python)/'
excluded+='|^tests/(examples/example_run_test|kezo/profile_test|plugin/loader_test|plugin/lasting_faults_test|local/local_driver_test|emulator/apdu_reader_test|emulator/command_allocation_test|boundary/c_boundary_test|boundary/tcp_allocation_test|kezo/polling_processors_test|emulator/wake_signal_test)\.cpp$'

third_party=$(mktemp -d)
trap 'rm -rf "$third_party"' EXIT
for dir in gtest gmock CLI yaml-cpp; do ln -s "/usr/include/$dir" "$third_party/$dir"; done

includes=(-I. -Iinclude -Ikezo/include -Ikezo/src -Ikezo/src/platform -Ikezo/polling -Ikezo/boundary -Iemulator/include
          -Iemulator/src -Itools -Itests -isystem "$third_party")

# The definitions each part is compiled with.
defines_for() {
  case $1 in
    kezo/src/*) echo -DKEZO_BUILDING_FRAMEWORK ;;
    emulator/src/*) echo -DVORNAPF_BUILDING -DVORN_BUILDING_LIBRARY ;;
    framework/* | plugin/* | local/* | remote/* | api/* | tests/*) echo -DVORN_BUILDING_LIBRARY ;;
  esac
}

check() {
  local file=$1 compiler=$cxx std=-std=c++20
  if [[ $file == *.c ]]; then compiler=$cc std=-std=c99; fi
  # shellcheck disable=SC2046
  if ! out=$("$compiler" "$std" -fsyntax-only -Wall -Wextra -Werror "${includes[@]}" \
             $(defines_for "$file") -DVORN_LIBRARY_PATH='"VORN.dll"' -DVORN_SOURCE_DIR='"."' \
             -DVORNAPF_APP_FOLDER='"apps"' \
             "$file" 2>&1); then
    printf 'FAILED %s\n%s\n' "$file" "$out"
    return 1
  fi
}
export -f check defines_for
export cxx cc
export includes_str="${includes[*]}"

mapfile -t files < <(git ls-files '*.cpp' '*.c' | grep -Ev "$excluded")
failed=0
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -I{} bash -c 'includes=($includes_str); check "$1"' _ {} || failed=1
if ((failed)); then
  echo "windows syntax check: FAILED"
  exit 1
fi
echo "windows syntax check: ${#files[@]} files compile for Windows"
