#!/usr/bin/env bash
# Installs the package into the build folder, builds examples/ against that prefix alone, as a
# project outside the tree would, and runs its job against the test store.
# Usage: build_and_run.sh SOURCE_DIR BUILD_DIR CXX CXX_FLAGS STORE_URL
set -euo pipefail
source_dir=$1 build_dir=$2 cxx=$3 cxx_flags=$4 store_url=$5
prefix="$build_dir/prefix"
examples="$build_dir/examples"

rm -rf "$prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

# What the package holds: public headers, the four libraries and their CMake package, the job's
# binary and manual page; nothing of the driver-facing internals, tests or benchmarks.
unexpected=$(cd "$prefix" && find . -type f | grep -v -E \
  '^\./include/(common/(log|mongos|utils)|models)/.*\.hpp$|^\./lib/liborvik_(log|mongos|utils|models)\.a$|^\./lib/cmake/orvik/orvik[A-Za-z-]*\.cmake$|^\./bin/orvik$|^\./share/man/man1/orvik\.1$' || true)
if [ -n "$unexpected" ]; then
  echo "unexpected files in the installed package:" >&2
  echo "$unexpected" >&2
  exit 1
fi
if find "$prefix/include" -path '*internal*' | grep -q .; then
  echo "internal headers were installed" >&2
  exit 1
fi

cmake -S "$source_dir/examples" -B "$examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$examples"

database="examples_$$"
hosts=${store_url%%\?*}
query=""
if [[ $store_url == *\?* ]]; then query="?${store_url#*\?}"; fi
out=$("$examples/daily_stats" "${hosts%/}/$database$query")
echo "$out"
expected="2026-12-15 web registers=4 logins=6
2026-12-15 app registers=3 logins=7"
if [ "$(echo "$out" | head -n 2)" != "$expected" ]; then
  echo "the counts read back differ from what was counted; expected:" >&2
  echo "$expected" >&2
  exit 1
fi
# The JSON form of the first row, the day's count, and the transaction: a store without
# transactions says why, one with them moves a registration.
echo "$out" | sed -n 3p | grep -q -F '"channel":"web"'
echo "$out" | sed -n 3p | grep -q -F '"registers":4.0'
[ "$(echo "$out" | sed -n 4p)" = "documents on 2026-12-15: 2" ]
echo "$out" | sed -n 5p | grep -q -E '^transaction: '
