#!/bin/sh
# Runs a service test against the PostgreSQL engine: skipped (77) when no cluster is given.
if [ -z "${QM_TEST_POSTGRES:-}" ]; then
  echo "no PostgreSQL cluster (QM_TEST_POSTGRES): scripts/test.sh starts one"
  exit 77
fi
QM_TEST_ENGINE=postgresql exec "$@"
