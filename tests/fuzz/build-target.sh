#!/usr/bin/env bash
# Builds one libFuzzer target in the clang tree that the fuzzers share, configured with ZDS_FUZZ
# from the project's own CMake files (so the target takes the libraries' source lists as they
# are), and links it as DEST. Runs that start together take turns at the tree.
#
# Usage: build-target.sh TARGET DEST
# environment: CLANGXX   clang++ to build with (default clang++)
#              ZDS_FUZZ_TREE  the clang tree (default build/fuzz-tree in the source tree)
set -euo pipefail
target=$1
dest=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
tree=${ZDS_FUZZ_TREE:-$repo/build/fuzz-tree}
mkdir -p "$tree"
exec 9>"$tree/.lock"
flock 9
if [ ! -f "$tree/CMakeCache.txt" ]; then
  # No build type: -O1 with debug information, and assertions kept.
  cmake -S "$repo" -B "$tree" -G Ninja -DCMAKE_CXX_COMPILER="${CLANGXX:-clang++}" -DCMAKE_BUILD_TYPE= \
    -DCMAKE_CXX_FLAGS="-O1 -g" -DZDS_FUZZ=ON >/dev/null
fi
cmake --build "$tree" --target "$target"
ln -sf "$tree/fuzz/$target" "$dest"
