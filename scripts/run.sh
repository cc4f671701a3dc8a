#!/usr/bin/env bash
# Builds the program, starts the reference service with demo data and opens the program.
# Without a display the program runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
bin="$PWD/build/bin"
data="${QUILLMARCH_SERVICE_DATA:-$PWD/build/service-data}"
listen="${QUILLMARCH_LISTEN:-127.0.0.1:8086}"
mkdir -p "$data"
service_pid=""
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -x "$bin/quillmarch-service" ]; then
  "$bin/quillmarch-service" --listen "$listen" --data "$data" --demo &
  service_pid=$!
  # The first start generates the company directory (some seconds).
  for _ in $(seq 900); do
    (exec 3<>"/dev/tcp/${listen%:*}/${listen#*:}") 2>/dev/null && break
    sleep 0.1
  done
  [ -f "$data/demo-password.txt" ] && echo "Demo account: $(cat "$data/demo-password.txt")"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" "$bin/quillmarch" "$@"
else
  "$bin/quillmarch" "$@"
fi
