#!/usr/bin/env bash
# Benchmarks of orvik-service against the fake model server, all on 127.0.0.1. Run by hand:
#   cmake --build build --target orvik-service orvik-fake-upstream orvik-service-load orvik-floor-proxy
#   bench/service/run.sh [BUILD_DIR]          (as root it also starts PostgreSQL as "nobody")
#   ONLY="1 2" bench/service/run.sh           runs only those scenarios
# Scenarios: 2,000 in flight on a 2 s model; throughput on an instant model (own client and wrk);
# 10,000 charged requests over 100 keys with exact balances on SQLite and on PostgreSQL with two
# instances; kill -9 of one instance under that load.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=$(cd "${1:-$ROOT/build}" && pwd)
SVC=$B/service/orvik-service
FAKE=$B/service/orvik-fake-upstream
LOAD=$B/service/bench/orvik-service-load
FLOOR=$B/service/bench/orvik-floor-proxy
W=$(mktemp -d /tmp/orvik-bench-XXXXXX)
chmod 755 "$W"
# fake() and service() run in $(...) subshells, so the PIDs to stop go to a file, not a variable.
cleanup() {
  for p in $(cat "$W/pids" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
  if [ -f "$W/pg/data/postmaster.pid" ]; then $AS_PG /usr/lib/postgresql/15/bin/pg_ctl -D "$W/pg/data" -m immediate stop >/dev/null 2>&1 || true; fi
  rm -rf "$W"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

port_of() { # file needle
  for _ in $(seq 1 200); do
    l=$(grep -ao "$2[0-9]*" "$1" 2>/dev/null | head -1 || true)
    [ -n "$l" ] && { echo "${l##*[: ]}"; return; }
    sleep 0.05
  done
  echo "no port in $1" >&2; cat "$1" >&2; exit 1
}
fake() { # protocol delay -> port
  "$FAKE" --protocol chat --delay-ms "$1" >"$W/fake-$1.out" 2>&1 & echo $! >>"$W/pids"
  port_of "$W/fake-$1.out" "PORT "
}
service() { # name store upstream_port [extra env...] -> port; pid in $W/NAME.pid
  local name=$1 store=$2 up=$3; shift 3
  env ORVIK_SERVICE_CONFIG=/nonexistent ORVIK_SERVICE_LISTEN=127.0.0.1:0 ORVIK_SERVICE_STORE="$store" \
    ORVIK_SERVICE_UPSTREAM_URL="http://127.0.0.1:$up/v1" ORVIK_SERVICE_UPSTREAM_PROTOCOL=chat \
    ORVIK_SERVICE_UPSTREAM_MODEL=fake-model "$@" "$SVC" >"$W/$name.log" 2>&1 & local pid=$!
  echo $pid >>"$W/pids"; echo $pid >"$W/$name.pid"
  port_of "$W/$name.log" "слушаю 127.0.0.1:"
}
keys() { # store count balance file
  : >"$4"
  for i in $(seq 1 "$2"); do
    ORVIK_SERVICE_CONFIG=/nonexistent ORVIK_SERVICE_STORE="$1" "$SVC" admin create --name "bench$i" --balance "$3" |
      sed -n 's/.*"key":"\([A-Z0-9]*\)".*/\1/p' >>"$4"
  done
}
# Exact balances: every key's balance is its start minus its 200 answers, and the ledger agrees.
check_exact() { # store start per_key_file
  python3 - "$SVC" "$1" "$2" "$3" <<'PY'
import json, subprocess, sys, os
svc, store, start, per = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
env = dict(os.environ, ORVIK_SERVICE_CONFIG="/nonexistent", ORVIK_SERVICE_STORE=store)
bad = 0; answered = 0; free = 0; extra = 0
for line in open(per):
    key, ok = line.split(); ok = int(ok); answered += ok
    b = json.loads(subprocess.run([svc, "admin", "show"], input=key + "\n", capture_output=True, text=True, env=env).stdout)["balance"]
    if b != start - ok:
        bad += 1; print(f"  key #{bad}: balance {b}, expected {start - ok}")
        if b > start - ok: free += b - (start - ok)
        else: extra += (start - ok) - b
print(f"  answered 200: {answered}; keys with a wrong balance: {bad}"
      f" (answers delivered but not charged: {free}; charged without a delivered answer: {extra})")
sys.exit(1 if bad else 0)
PY
}
lag() { # port: from an answer's last byte to its charge committed, mean and longest
  curl -s "http://127.0.0.1:$1/metrics" | awk '/^orvik_charge_lag_seconds_sum/{s=$2} /^orvik_charge_lag_seconds_count/{n=$2}
    /^orvik_charge_lag_max_seconds/{m=$2} END {if (n) printf "mean %.2f ms, longest %.2f ms over %d charges", s/n*1000, m*1000, n}'
}
want() { [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $1 "* ]]; }
peak_mb() { awk '/VmHWM/{printf "%.1f", $2/1024}' "/proc/$1/status"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "x" >"$W/nokey"
BODY0='{"model":"fake-model","messages":[{"role":"user","content":"q"}]}'
if want 1; then
echo "== 1. 2,000 requests in flight on a 2-second model (SQLite)"
UP=$(fake 2000)
S=$(service slow "$W/slow.db" "$UP")
keys "$W/slow.db" 100 1000 "$W/keys-slow"
echo "  direct to the fake model (baseline):"
"$LOAD" --target "127.0.0.1:$UP" --path /v1/chat/completions --keys "$W/nokey" --connections 2000 --requests 4000 --body "$BODY0"
# The yardstick: a proxy that only copies bytes (one model connection per client connection, no
# HTTP, no keys, no store) on a model server of its own, so that it starts as cold as the service.
("$FAKE" --protocol chat --delay-ms 2000 >"$W/fake-floor.out" 2>&1 & echo $! >>"$W/pids")
UPF=$(port_of "$W/fake-floor.out" "PORT ")
("$FLOOR" --upstream "127.0.0.1:$UPF" >"$W/floor.out" 2>&1 & echo $! >>"$W/pids")
F=$(port_of "$W/floor.out" "PORT ")
echo "  through the least possible proxy (yardstick):"
"$LOAD" --target "127.0.0.1:$F" --path /v1/chat/completions --keys "$W/nokey" --connections 2000 --requests 4000 --body "$BODY0"
echo "  through the service:"
"$LOAD" --target "127.0.0.1:$S" --keys "$W/keys-slow" --connections 2000 --requests 4000
echo "  service peak memory: $(peak_mb "$(cat "$W/slow.pid")") MB"
kill "$(cat "$W/slow.pid")"
fi

UP0=$(fake 0)
if want 2; then
echo "== 2. instant model: throughput and the service's own latency (SQLite)"
S0=$(service fast "$W/fast.db" "$UP0")
keys "$W/fast.db" 10 1000000 "$W/keys-fast"
echo "  direct to the fake model (baseline):"
for conns in 16 64; do
  "$LOAD" --target "127.0.0.1:$UP0" --path /v1/chat/completions --keys "$W/nokey" --connections $conns --requests 50000 --body "$BODY0"
done
# Closed-loop clients: 64 connections find the most the service answers; 16 keep fewer requests
# queued, so the latency the service adds at that throughput shows.
for conns in 16 64; do
  echo "  through the service, $conns connections:"
  "$LOAD" --target "127.0.0.1:$S0" --keys "$W/keys-fast" --connections $conns --requests 100000
done
if command -v wrk >/dev/null; then
  K=$(head -1 "$W/keys-fast")
  cat >"$W/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"model":"orvik","messages":[{"role":"user","content":"q"}],"max_tokens":50}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $K"
LUA
  echo "  wrk, 1 thread, 64 connections, 10 s:"
  wrk -t1 -c64 -d10s --latency -s "$W/post.lua" "http://127.0.0.1:$S0/api/solver/v1/chat/completions" | sed 's/^/    /'
fi
echo "  charge lag: $(lag "$S0")"
kill "$(cat "$W/fast.pid")"
fi

if want 3; then
echo "== 3. 10,000 charged requests over 100 keys, exact balances: SQLite"
S1=$(service exact "$W/exact.db" "$UP0")
keys "$W/exact.db" 100 150 "$W/keys-exact"
"$LOAD" --target "127.0.0.1:$S1" --keys "$W/keys-exact" --connections 1000 --requests 10000 --per-key "$W/per-sqlite"
sleep 1  # the last charges are written just after their answers
check_exact "$W/exact.db" 150 "$W/per-sqlite"
kill "$(cat "$W/exact.pid")"
fi
want 4 || want 5 || { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; }

if [ "$(id -u)" -eq 0 ]; then AS_PG="runuser -u nobody --"; else AS_PG=""; fi
mkdir -p "$W/pg/data" "$W/pg/sock"; [ -n "$AS_PG" ] && chown -R nobody "$W/pg"
$AS_PG /usr/lib/postgresql/15/bin/initdb -D "$W/pg/data" -U orvik -A trust >/dev/null
PGPORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
$AS_PG /usr/lib/postgresql/15/bin/pg_ctl -D "$W/pg/data" -l "$W/pg/sock/log" -w \
  -o "-h 127.0.0.1 -p $PGPORT -k $W/pg/sock -c max_connections=100" start >/dev/null
PG="postgresql://orvik@127.0.0.1:$PGPORT/postgres"

A=$(service pga "$PG" "$UP0" ORVIK_SERVICE_HOLD_STALE_SECONDS=3)
Bp=$(service pgb "$PG" "$UP0" ORVIK_SERVICE_HOLD_STALE_SECONDS=3)
if want 4; then
echo "== 4. the same on PostgreSQL with two instances sharing it"
keys "$PG" 100 150 "$W/keys-pg"
"$LOAD" --target "127.0.0.1:$A,127.0.0.1:$Bp" --keys "$W/keys-pg" --connections 1000 --requests 10000 --per-key "$W/per-pg"
sleep 1
check_exact "$PG" 150 "$W/per-pg"
echo "  charge lag: instance A $(lag "$A"); instance B $(lag "$Bp")"
fi

if want 5; then
echo "== 5. kill -9 of one instance under that load (PostgreSQL, two instances)"
keys "$PG" 100 150 "$W/keys-kill"
N0=$(grep -ac ' 200 ' "$W/pga.log" || true)
"$LOAD" --target "127.0.0.1:$A,127.0.0.1:$Bp" --keys "$W/keys-kill" --connections 1000 --requests 10000 --per-key "$W/per-kill" &
LP=$!
# The kill comes in full swing: once this instance has answered 1,000 requests of this run.
while kill -0 $LP 2>/dev/null && [ "$(grep -ac ' 200 ' "$W/pga.log" || true)" -lt $((N0 + 1000)) ]; do sleep 0.02; done
kill -9 "$(cat "$W/pga.pid")"
echo "  killed after $(( $(grep -ac ' 200 ' "$W/pga.log" || true) - N0 )) answers of this run"
wait $LP
sleep 5  # the survivor's sweep gives back what the dead instance had reserved
echo "  the survivor's log: $(grep -a 'возвращено' "$W/pgb.log" || echo 'nothing returned')"
echo "  holds still open: $(psql -h 127.0.0.1 -p "$PGPORT" -U orvik -d postgres -tAc 'SELECT count(*) FROM holds')"
check_exact "$PG" 150 "$W/per-kill"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
