#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and benchmarks, in a folder of its own.
#
#   scripts/pg-cluster.sh start DIR [PORT] [--durable]   initdb + start; prints the cluster's URI
#   scripts/pg-cluster.sh stop DIR                        stop it (DIR is left for the caller)
#
# The server runs as an unprivileged user (the caller, or when that is root the system user
# quillmarch-pg, created when missing), listens on a Unix socket inside DIR only (no TCP port, so
# clusters of several checkouts never collide), and lets in only who can open DIR: its owner and
# root. Without --durable it skips fsync: a test cluster that loses its data in a crash loses
# nothing anyone keeps.
set -euo pipefail

bindir() {
  local dir
  if command -v pg_config >/dev/null 2>&1 && [ -x "$(pg_config --bindir)/initdb" ]; then
    pg_config --bindir
    return
  fi
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$dir" ] || { echo "pg-cluster: PostgreSQL server programs not found (scripts/install-deps.sh)" >&2; exit 1; }
  echo "$dir"
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u quillmarch-pg -- "$@"
  else
    "$@"
  fi
}

command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || { echo "usage: $0 start DIR [PORT] [--durable] | stop DIR" >&2; exit 2; }
bin=$(bindir)

case "$command" in
start)
  port=${3:-55432}
  durable=${4:-}
  if [ "$(id -u)" -eq 0 ] && ! id quillmarch-pg >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin quillmarch-pg
  fi
  mkdir -p "$dir"
  chmod 0700 "$dir"
  [ "$(id -u)" -ne 0 ] || chown quillmarch-pg: "$dir"
  as_owner "$bin/initdb" -D "$dir/data" -U quillmarch --auth=trust --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  {
    echo "listen_addresses = ''"
    echo "unix_socket_directories = '$dir'"
    echo "port = $port"
    echo "max_connections = 300"
    echo "shared_buffers = 128MB"
    if [ "$durable" != "--durable" ]; then
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    fi
  } | as_owner tee -a "$dir/data/postgresql.conf" >/dev/null
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null \
    || { cat "$dir/server.log" >&2; exit 1; }
  echo "postgresql:///postgres?host=$dir&port=$port&user=quillmarch"
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
  fi
  ;;
*)
  echo "usage: $0 start DIR [PORT] [--durable] | stop DIR" >&2
  exit 2
  ;;
esac
