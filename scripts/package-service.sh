#!/usr/bin/env bash
# Builds the Debian package of orvik-service (binary, systemd unit, example settings), installs it
# with apt, checks the installed program as its own system user (admin, serving /healthz and /me
# against the fake model), then removes it. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
BUILD=${PKG_BUILD_DIR:-build-pkg-service}
scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCH=OFF -DORVIK_WERROR=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target orvik-service orvik-fake-upstream
VER=$(sed -n 's/^project(orvik-solver VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
ARCH=$(dpkg --print-architecture)
ROOT="$BUILD/deb-service"
rm -rf "$ROOT"
install -D -m 0755 "$BUILD/service/orvik-service" "$ROOT/usr/bin/orvik-service"
strip "$ROOT/usr/bin/orvik-service"
install -D -m 0644 service/packaging/orvik-service.service "$ROOT/lib/systemd/system/orvik-service.service"
install -D -m 0644 service/packaging/config.example.json "$ROOT/usr/share/orvik-service/config.example.json"
install -D -m 0644 service/packaging/nginx-orvik-service.conf "$ROOT/usr/share/orvik-service/nginx-orvik-service.conf"
install -D -m 0755 service/packaging/postinst "$ROOT/DEBIAN/postinst"
DEPS=$(cd "$ROOT" && mkdir -p debian && echo "Source: x" >debian/control &&
  dpkg-shlibdeps -O usr/bin/orvik-service 2>/dev/null | sed 's/^shlibs:Depends=//'; rm -rf debian)
cat >"$ROOT/DEBIAN/control" <<CTL
Package: orvik-service
Version: $VER
Architecture: $ARCH
Maintainer: Orvik Solver developers <solver@orvik.example>
Section: net
Priority: optional
Depends: $DEPS, adduser, tzdata
Description: Orvik hosted model service
 Keys, balances and a proxy to one model server (chat completions, Responses or
 Ollama) for the Orvik Solver program; SQLite or PostgreSQL store.
CTL
DEB="$BUILD/orvik-service_${VER}_${ARCH}.deb"
dpkg-deb --root-owner-group --build "$ROOT" "$DEB" >/dev/null
echo "package: $DEB"; dpkg-deb --info "$DEB" | sed -n '/Depends/p'

fail() { echo "service package test FAILED: $*" >&2; exit 1; }
cleanup() { kill "${SP:-}" "${FP:-}" 2>/dev/null || true; apt-get purge -y orvik-service >/dev/null 2>&1 || true; }
trap cleanup EXIT
apt-get install -y "./$DEB" >/dev/null
[ -x /usr/bin/orvik-service ] || fail "no /usr/bin/orvik-service"
[ -f /lib/systemd/system/orvik-service.service ] || fail "no systemd unit"
[ "$(stat -c %a /etc/orvik-service/config.json)" = 600 ] || fail "config.json is not 0600"
id orvik-service >/dev/null || fail "no system user"
TMP=$(mktemp -d); chmod 755 "$TMP"
"$BUILD/service/orvik-fake-upstream" --protocol chat >"$TMP/fake.out" 2>&1 & FP=$!
sleep 0.5; UP=$(awk '/PORT/{print $2}' "$TMP/fake.out")
# setpriv execs the program itself (runuser would stay in between as a parent that dies of the
# SIGTERM below), so the PID we signal and wait for is the service's own.
as_svc() { setpriv --reuid=orvik-service --regid=orvik-service --init-groups -- env ORVIK_SERVICE_LISTEN=127.0.0.1:0 ORVIK_SERVICE_UPSTREAM_URL="http://127.0.0.1:$UP/v1" \
  ORVIK_SERVICE_UPSTREAM_PROTOCOL=chat ORVIK_SERVICE_UPSTREAM_MODEL=fake-model "$@"; }
KEY=$(as_svc orvik-service --config /etc/orvik-service/config.json admin create --name Проверка --balance 2 |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["key"])')
as_svc orvik-service --config /etc/orvik-service/config.json 2>"$TMP/svc.log" & SP=$!
for _ in $(seq 1 100); do grep -q 'слушаю' "$TMP/svc.log" && break; sleep 0.1; done
PORT=$(grep -ao 'слушаю 127.0.0.1:[0-9]*' "$TMP/svc.log" | cut -d: -f2)
curl -sf "http://127.0.0.1:$PORT/healthz" >/dev/null || fail "no /healthz"
curl -s -D "$TMP/h" -H "Authorization: Bearer $KEY" -d '{"model":"orvik","messages":[{"role":"user","content":"q"}]}' \
  "http://127.0.0.1:$PORT/api/solver/v1/chat/completions" >/dev/null
grep -qi '^X-Orvik-Balance: 1' "$TMP/h" || fail "no charged answer: $(cat "$TMP/h")"
kill -TERM "$SP"; wait "$SP" || fail "did not stop cleanly on SIGTERM"
[ "$(stat -c %a /var/lib/orvik-service/orvik.db)" = 600 ] || fail "the database is not 0600"
rm -rf "$TMP"
echo "service package test passed"
