#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and builds a small C program
# of its own against it, once with find_package(vorn CONFIG) and once with
# pkg-config; each build must run and pass, loading the installed libraries.
#   $1  the build folder to install (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pc_file=$(find "$prefix" -name vorn.pc -path '*/pkgconfig/*' | head -n 1)
[[ -n "$pc_file" ]] || { echo "consumer check: no vorn.pc installed"; exit 1; }

# Every library the program loads from vorn must come from the prefix.
loads_from_prefix() {
  local program=$1 bad
  bad=$(ldd "$program" | grep -E 'lib(vorn|kezomain|vornapf)\.so' | grep -v -- "=> $prefix/" || true)
  if [[ -n "$bad" ]]; then echo "consumer check: $program loads outside the prefix:"; echo "$bad"; return 1; fi
}

echo "--- find_package(vorn CONFIG)"
cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
loads_from_prefix "$work/cmake/vorn_consumer"
ctest --test-dir "$work/cmake" --output-on-failure

echo "--- pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc_file")
libdir=$(pkg-config --variable=libdir vorn)
app_folder=$(pkg-config --variable=appfolder vornapf)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags vorn vornapf) \
   tests/consumer/consumer.c -o "$work/consumer_pc" $(pkg-config --libs vorn) -Wl,-rpath,"$libdir"
loads_from_prefix "$work/consumer_pc"
"$work/consumer_pc" "$app_folder"
echo "consumer check: PASS"
