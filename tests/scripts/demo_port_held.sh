#!/usr/bin/env bash
# scripts/demo on a port that something else holds: it ends at once, names the holder, and
# leaves no process behind.
# Usage: demo_port_held.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
port=27017
holder_pid=""
# Hold the port, unless something already does.
if [ -z "$(ss -ltnH "sport = :$port")" ]; then
  python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 27017)); s.listen(1); print("held", flush=True); time.sleep(60)' >/tmp/demo_port_held.$$ &
  holder_pid=$!
  trap 'kill "$holder_pid" 2>/dev/null' EXIT
  for _ in $(seq 1 50); do grep -q held /tmp/demo_port_held.$$ 2>/dev/null && break; sleep 0.1; done
  rm -f /tmp/demo_port_held.$$
fi
before=$(pgrep -f StoreLauncher | sort || true)
start=$(date +%s%N)
status=0
err=$("$source_dir/scripts/demo" 2>&1 >/dev/null) || status=$?
took_ms=$((($(date +%s%N) - start) / 1000000))
echo "demo: status $status after $took_ms ms: $err"
[ "$status" -ne 0 ]
if [ -n "$holder_pid" ]; then
  echo "$err" | grep -q -F "port 27017 is already in use by python3 (pid $holder_pid)"
else
  echo "$err" | grep -q -F "port 27017 is already in use"
fi
[ "$took_ms" -lt 5000 ]
# No store was started, so none is left.
[ "$(pgrep -f StoreLauncher | sort || true)" = "$before" ]
echo "demo_port_held: ended at once, named the holder, left nothing"
