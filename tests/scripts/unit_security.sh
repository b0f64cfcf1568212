#!/usr/bin/env bash
# The service unit's exposure as systemd rates it, offline: at most 3.0 ("OK").
# Usage: unit_security.sh SOURCE_DIR
set -euo pipefail
unit=$1/deploy/orvik@.service
rating=$(systemd-analyze security --offline=true "$unit" 2>&1 | sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+).*/\1/p')
[ -n "$rating" ] || { echo "systemd-analyze gave no rating" >&2; exit 1; }
echo "orvik@.service: exposure $rating"
awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }' || { echo "the unit's exposure is over 3.0" >&2; exit 1; }
