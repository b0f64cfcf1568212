#!/usr/bin/env bash
# scripts/store-stop and store-start with a pid file that names a process that is not their
# store (the store died and its pid was taken): neither signals it.
# Usage: store_stop_foreign_pid.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
state=$(mktemp -d)
sleep 60 &
other=$!
trap 'kill "$other" 2>/dev/null; rm -rf "$state"' EXIT
echo "$other" >"$state/pid"
"$source_dir/scripts/store-stop" "$state"
kill -0 "$other" || { echo "store-stop signalled a process that is not its store" >&2; exit 1; }
[ ! -e "$state/pid" ] || { echo "store-stop left the stale pid file" >&2; exit 1; }
# store-start, too, kills only a store of its own before it starts a new one.
echo "$other" >"$state/pid"
"$source_dir/scripts/store-start" "$state"
kill -0 "$other" || { echo "store-start signalled a process that is not its store" >&2; exit 1; }
store=$("$source_dir/scripts/store-pid" "$state")
"$source_dir/scripts/store-stop" "$state"
! kill -0 "$store" 2>/dev/null || { echo "store-stop left its own store running" >&2; exit 1; }
echo "store scripts: a foreign pid was left alone, the store's own was stopped"
