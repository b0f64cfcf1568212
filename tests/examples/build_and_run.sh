#!/usr/bin/env bash
# Installs the library component into the build folder and builds examples/ against that prefix
# alone, as projects outside the tree would: daily_stats with CMake, registrations_report with
# pkg-config and no CMake, both with strict warnings as errors; then runs both against the test
# store.
# Usage: build_and_run.sh SOURCE_DIR BUILD_DIR CXX CXX_FLAGS STORE_URL
set -euo pipefail
source_dir=$1 build_dir=$2 cxx=$3 cxx_flags=$4 store_url=$5
prefix="$build_dir/prefix"
examples="$build_dir/examples"

rm -rf "$prefix"
cmake --install "$build_dir" --component library --prefix "$prefix" >/dev/null

# What the library component holds: public headers under include/orvik, the four libraries,
# their CMake package and pkg-config file; nothing of the job, the driver-facing internals,
# tests or benchmarks.
unexpected=$(cd "$prefix" && find . -type f | grep -v -E \
  '^\./include/orvik/(common/(log|mongos|utils)|models)/.*\.hpp$|^\./include/orvik/common/version\.hpp$|^\./lib/liborvik_(log|mongos|utils|models)\.a$|^\./lib/cmake/orvik/orvik[A-Za-z-]*\.cmake$|^\./lib/pkgconfig/orvik\.pc$' || true)
if [ -n "$unexpected" ]; then
  echo "unexpected files in the installed library:" >&2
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
# shellcheck disable=SC2046
"$cxx" $cxx_flags -Wall -Wextra -Wpedantic -Werror "$source_dir/examples/registrations_report.cpp" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs orvik) -o "$examples/registrations_report"

hosts=${store_url%%\?*}
query=""
if [[ $store_url == *\?* ]]; then query="?${store_url#*\?}"; fi
url() { echo "${hosts%/}/$1_$$$query"; }

out=$("$examples/daily_stats" "$(url examples)")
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

report=$("$examples/registrations_report" "$(url report)")
echo "$report"
version=$(sed -n 's/^project(orvik VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
expected="orvik $version
day 2026-12-15 starts 2026-12-15T00:00:00+08:00
users 2,3,4
index on appId, registerTime: missing
systems android,ios
marked 3 of 3
fees 0.30"
if [ "$report" != "$expected" ]; then
  echo "the report differs; expected:" >&2
  echo "$expected" >&2
  exit 1
fi

metrics=$("$examples/command_metrics" "$(url metrics)")
echo "$metrics" | head -n 1
[ "$(echo "$metrics" | head -n 1)" = "visits counted: 3" ]
# Three inserts, one count, one refusal and one delete, each observed once, with its collection.
sample() { echo "$metrics" | grep -F "mongodb_command_duration_seconds_count{$1}" | awk '{print $2}'; }
[ "$(sample 'collection="visits",command="insert",outcome="ok"')" = 3 ]
[ "$(sample 'collection="visits",command="aggregate",outcome="ok"')" = 1 ]
[ "$(sample 'collection="visits",command="dropIndexes",outcome="refused"')" = 1 ]
[ "$(sample 'collection="visits",command="delete",outcome="ok"')" = 1 ]
echo "command_metrics: the observed commands match"
