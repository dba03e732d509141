#!/usr/bin/env bash
# Runs a command against a throw-away PostgreSQL server made for it alone:
#   with-plant-database.sh COMMAND [ARGUMENTS...]
# A cluster in a new temporary folder, listening on 127.0.0.1 only, on a free port, with one
# role that signs in with a password made for this run. The command sees
#   GATEWAY_PLANT_RECORD_PASSWORD   that password (only in the environment, never in a file)
#   PLANT_TEST_CONNECTION           an ODBC connection string for it (Driver=, no password)
# The server is stopped and the folder removed when the command ends, however it ends; should
# this script itself be killed, a watcher does the same.
#
# The server refuses to run as root: as root (CI) initdb and the server run as the postgres
# user that Debian's package makes.
#
#   with-plant-database.sh --control stop|start   (from within the command: takes the server
#                                                  away and brings it back)
set -euo pipefail

fail() {
    echo "with-plant-database.sh: $*" >&2
    exit 1
}

as_owner() { # the server's tools run as the postgres user when we are root
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

server() { # start|stop
    case "$1" in
    start)
        as_owner "$PLANT_TEST_BIN/pg_ctl" -D "$PLANT_TEST_DATA" -l "$PLANT_TEST_DIR/server.log" \
            -w -t 30 -o "-c listen_addresses=127.0.0.1 -c port=$PLANT_TEST_PORT -c unix_socket_directories=$PLANT_TEST_DIR" \
            start >/dev/null
        ;;
    stop)
        as_owner "$PLANT_TEST_BIN/pg_ctl" -D "$PLANT_TEST_DATA" -m fast -w -t 30 stop >/dev/null
        ;;
    *) fail "--control takes stop or start" ;;
    esac
}

if [ "${1:-}" = "--control" ]; then
    [ -n "${PLANT_TEST_DATA:-}" ] || fail "--control outside a run of this script"
    server "${2:-}"
    exit 0
fi
[ $# -gt 0 ] || fail "usage: with-plant-database.sh COMMAND [ARGUMENTS...]"

# The newest server Debian installed.
bin=""
for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/initdb" ] && bin=$dir
done
[ -n "$bin" ] || fail "the PostgreSQL server is not installed (no /usr/lib/postgresql/*/bin/initdb); scripts/deps.sh installs Debian's postgresql"
command -v odbcinst >/dev/null || fail "unixODBC is not installed (no odbcinst); scripts/deps.sh installs unixodbc"
odbcinst -q -d -n "PostgreSQL Unicode" >/dev/null 2>&1 ||
    fail "the ODBC driver \"PostgreSQL Unicode\" is not registered; scripts/deps.sh installs odbc-postgresql"
if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || fail "running as root, but there is no postgres user to run the server as (Debian's postgresql makes it)"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/plant-record-db.XXXXXX")
[ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
export PLANT_TEST_BIN=$bin PLANT_TEST_DIR=$dir PLANT_TEST_DATA=$dir/data

cleanup() {
    server stop 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# Should this script be killed without its traps, the watcher still stops the server.
setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
    if [ -d "$3" ]; then
        if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$2/pg_ctl" -D "$3/data" -m immediate stop
        else "$2/pg_ctl" -D "$3/data" -m immediate stop; fi
        rm -rf "$3"
    fi' _ $$ "$bin" "$dir" >/dev/null 2>&1 </dev/null &

as_owner "$bin/initdb" -D "$PLANT_TEST_DATA" -U postgres -E UTF8 --no-locale \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; fail "initdb failed"; }

# A free port: the server itself says whether it could take the port; another one is tried
# when not.
started=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
    export PLANT_TEST_PORT=$((20000 + RANDOM % 30000))
    if server start 2>/dev/null; then
        started=yes
        break
    fi
done
[ -n "$started" ] || { cat "$dir/server.log" >&2 || true; fail "the server did not start on any of 10 ports"; }

# The password: random, for this run, given to the server on psql's standard input.
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf "CREATE ROLE plant LOGIN PASSWORD '%s';\nCREATE DATABASE plant OWNER plant;\n" "$password" |
    as_owner "$bin/psql" -q -X -v ON_ERROR_STOP=1 -h "$dir" -p "$PLANT_TEST_PORT" -U postgres -d postgres >/dev/null ||
    fail "the test role and database could not be made"

export GATEWAY_PLANT_RECORD_PASSWORD=$password
# The drivers as the system registers them, with the driver's own log off: Debian's
# odbcinst.ini turns on a log file per process in /tmp (CommLog=1) that nobody removes.
sed -e 's/^CommLog=.*/CommLog=0/' -e 's/^Debug=.*/Debug=0/' "$(odbcinst -j | sed -n 's/^DRIVERS[.: ]*//p')" >"$dir/odbcinst.ini"
export ODBCSYSINI=$dir
export PLANT_TEST_CONNECTION="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$PLANT_TEST_PORT;Database=plant;Uid=plant"
status=0
"$@" || status=$?
exit $status
