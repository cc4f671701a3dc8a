#!/usr/bin/env bash
# Builds everything and runs the whole test suite; the service tests run against SQLite and,
# in a throwaway PostgreSQL cluster started here (and stopped at the end, also on failure),
# against PostgreSQL.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cluster=$(mktemp -d /tmp/qm-pg.XXXXXX)
stop_cluster() {
  scripts/pg-cluster.sh stop "$cluster" || true
  rm -rf "$cluster"
}
trap stop_cluster EXIT
QM_TEST_POSTGRES=$(scripts/pg-cluster.sh start "$cluster" "${QM_PG_PORT:-55432}")
export QM_TEST_POSTGRES
ctest --test-dir build --output-on-failure -j2 --timeout 600 "$@"
