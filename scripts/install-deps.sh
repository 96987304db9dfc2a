#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are left as they are.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcurl4-openssl-dev nlohmann-json3-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxi-dev
  tesseract-ocr tesseract-ocr-rus tesseract-ocr-eng libtesseract-dev libleptonica-dev
  # screen streams of Wayland desktops
  libpipewire-0.3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils x11-xkb-utils openbox xfwm4 xfconf metacity i3-wm dbus
  locales
  fonts-dejavu-core fonts-noto-color-emoji
  # the browser-rendered test pages use Liberation Sans (the metrics of Arial) as well as DejaVu Sans
  fonts-liberation
  python3 clang libclang-rt-14-dev dpkg-dev file
  # orvik-service: Beast/Asio, the two stores, PostgreSQL 15 binaries for its tests, wrk for its benchmarks
  libboost-dev libsqlite3-dev libpqxx-dev postgresql-15 postgresql-client-15 tzdata wrk curl adduser
  # the service's "/solver" page is tested in headless Chromium driven by chromedriver
  chromium chromium-driver
  # Wayland sessions: a headless sway with XWayland, the desktop portals and PipeWire, grim for
  # screenshots, Qt's Wayland platform for the test page, and Python D-Bus for the fake portal
  sway xwayland grim xdg-desktop-portal xdg-desktop-portal-wlr pipewire pipewire-bin wireplumber
  qt6-wayland python3-dbus python3-gi
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# Our users run the Russian locale: the tests run under it too.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
