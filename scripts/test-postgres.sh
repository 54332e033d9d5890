#!/usr/bin/env bash
# A throw-away PostgreSQL server for the job record tests of one test run.
#
# Sourced by scripts/test.sh: makes a data directory in a fresh temporary
# directory, starts the server on a unix socket there (no TCP), creates the
# database, exports TORVANE_TEST_POSTGRES (its connection string) and
# TORVANE_TEST_POSTGRES_CTL (how a test stops and starts it), and stops the
# server and removes the directory when the sourcing shell exits.
#
#   scripts/test-postgres.sh control DIR PORT start|stop   (what the tests run)
#
# The server refuses to run as root; as root it runs as the "postgres" user
# that Debian's package creates.

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

torvane_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

torvane_pg_control() {
  local dir=$1 port=$2 action=$3
  case "$action" in
    start)
      torvane_pg_as_owner "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-k $dir -p $port -c listen_addresses=''" start ;;
    stop)
      torvane_pg_as_owner "$pg_bin/pg_ctl" -D "$dir/data" -w -t 60 -m fast stop ;;
    *)
      echo "test-postgres: unknown action '$action'" >&2
      return 2 ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ "${1:-}" != control ] || [ $# -ne 4 ]; then
    echo "usage: $0 control DIR PORT start|stop" >&2
    exit 2
  fi
  shift
  torvane_pg_control "$@"
  exit
fi

if [ -z "$pg_bin" ]; then
  echo "test-postgres: no PostgreSQL server installed (scripts/install-deps.sh installs it)" >&2
  return 1
fi
torvane_pg_dir=$(mktemp -d /tmp/torvane-pg.XXXXXX)
chmod 755 "$torvane_pg_dir"
if [ "$(id -u)" -eq 0 ]; then chown postgres: "$torvane_pg_dir"; fi
# The server listens on its own socket directory only, so any port number is
# free there; a varying one keeps two runs' sockets apart in logs.
torvane_pg_port=$((20000 + RANDOM % 30000))
torvane_pg_stop() {
  torvane_pg_control "$torvane_pg_dir" "$torvane_pg_port" stop >/dev/null 2>&1 || true
  rm -rf "$torvane_pg_dir"
}
trap torvane_pg_stop EXIT
torvane_pg_as_owner "$pg_bin/initdb" -D "$torvane_pg_dir/data" -A trust -U torvane -E UTF8 >/dev/null
torvane_pg_control "$torvane_pg_dir" "$torvane_pg_port" start >/dev/null
torvane_pg_as_owner "$pg_bin/createdb" -h "$torvane_pg_dir" -p "$torvane_pg_port" -U torvane records
export TORVANE_TEST_POSTGRES="postgresql://torvane@/records?host=$torvane_pg_dir&port=$torvane_pg_port"
export TORVANE_TEST_POSTGRES_CTL="$PWD/scripts/test-postgres.sh control $torvane_pg_dir $torvane_pg_port"
echo "test-postgres: server for this run at $torvane_pg_dir (port $torvane_pg_port)"
