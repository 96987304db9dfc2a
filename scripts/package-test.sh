#!/usr/bin/env bash
# Builds the Debian package, installs it with apt as on a user's machine, checks the installed
# program as a fresh non-root user, then removes the package. Needs root (apt, useradd).
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
SRC=$(pwd)
BUILD=${PKG_BUILD_DIR:-build-pkg}
TESTER=${PKG_TEST_USER:-orviktester}

scripts/install-deps.sh

echo "== package: build =="
# Warnings are not errors here: GCC 12 at -O3 reports false -Wrestrict overlaps inside libstdc++.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_FROZEN=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCH=OFF -DORVIK_BUILD_SERVICE=OFF -DORVIK_WERROR=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
rm -f "$BUILD"/orvik-solver_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
DEB=$(ls "$BUILD"/orvik-solver_*.deb)
echo "package: $DEB"
dpkg-deb --info "$DEB" | sed -n '/Depends/p'

fail() { echo "package test FAILED: $*" >&2; exit 1; }

cleanup() {
  apt-get remove -y orvik-solver >/dev/null 2>&1 || true
  userdel -r "$TESTER" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "== package: install =="
apt-get install -y "./$DEB"
id "$TESTER" >/dev/null 2>&1 && userdel -r "$TESTER" >/dev/null 2>&1 || true
useradd -m "$TESTER"
HOME_T=$(getent passwd "$TESTER" | cut -d: -f6)
as_user() { runuser -u "$TESTER" -- env -u ORVIK_SOLVER_HOME -u DISPLAY HOME="$HOME_T" "$@"; }

echo "== package: installed files =="
[ -x /usr/bin/orvik-solver ] || fail "no /usr/bin/orvik-solver"
[ -f /usr/share/applications/orvik-solver.desktop ] || fail "no desktop entry"
[ -f /usr/share/icons/hicolor/256x256/apps/orvik-solver.png ] || fail "no icon"
[ -f /usr/share/orvik-solver/assets/logo.png ] || fail "no assets"
ls /usr/share/orvik-solver/knowledge/*.txt >/dev/null || fail "no course materials"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate /usr/share/applications/orvik-solver.desktop; fi

echo "== package: the program as a fresh user =="
cd /tmp
ver=$(as_user orvik-solver --version)
echo "$ver"
[[ $ver == orvik-solver* ]] || fail "--version printed «$ver»"

kb=$(as_user orvik-solver kb мотивация)
echo "${kb:0:300}…"
grep -q '"sources": *\[.*отивац' <<<"$kb" || fail "kb found no course sources: $kb"

img=$(mktemp /tmp/orvik-ocr-XXXXXX.png)
cp "$SRC/tests/data/ref/card_answer_150.png" "$img"
chmod 644 "$img"
ocr=$(as_user orvik-solver ocr --image "$img")
rm -f "$img"
grep -q "Планирование" <<<"$ocr" || fail "ocr did not read the image: $ocr"

# Headless commands log to the console; the configuration they load is created in the user's folder.
[ -f "$HOME_T/OrvikSolver/config.json" ] || fail "no config.json in ~/OrvikSolver"
[ ! -e /usr/bin/config.json ] && [ ! -e /usr/bin/orvik_solver.log ] || fail "user files went to /usr/bin"

echo "== package: the window program starts and quits on SIGTERM =="
as_user xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  orvik-solver & pid=$!
  for _ in $(seq 1 300); do
    grep -q "Горячие клавиши включены\|Орвик Solver запущен" "$HOME/OrvikSolver/orvik_solver.log" 2>/dev/null && break
    sleep 0.2
  done
  sleep 2
  kill -0 $pid || exit 90
  kill -TERM $pid
  wait $pid' || fail "the window program did not end cleanly (status $?)"
grep -q "Орвик Solver запущен (приложение). Настройки: $HOME_T/OrvikSolver/config.json" "$HOME_T/OrvikSolver/orvik_solver.log" ||
  fail "the log does not name the per-user configuration: $(cat "$HOME_T/OrvikSolver/orvik_solver.log")"
[ -f "$HOME_T/OrvikSolver/config.json" ] || fail "no config.json in ~/OrvikSolver"
[ "$(stat -c %U "$HOME_T/OrvikSolver/config.json")" = "$TESTER" ] || fail "config.json is not the user's"

echo "== package: remove =="
apt-get remove -y orvik-solver
[ ! -e /usr/bin/orvik-solver ] || fail "the program stayed after removal"
echo "package test passed"
