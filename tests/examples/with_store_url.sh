#!/usr/bin/env bash
# Runs a command with the test store's base URL as its last argument: ORVIK_TEST_MONGODB_URL
# when set, else the embedded store's.
# Usage: with_store_url.sh STORE_STATE_DIR COMMAND [ARGS...]
set -euo pipefail
state=$1
shift
url=${ORVIK_TEST_MONGODB_URL:-$(cat "$state/url")}
exec "$@" "$url"
