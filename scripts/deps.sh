#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the program and the tests need, without
# recommends; only the missing ones. `scripts/deps.sh --list` prints the list, one package a
# line: the package guard (scripts/check-packages.sh) reads it from there.
set -euo pipefail

# One package a line, in its group. Packages are installed without recommends: name every
# package whose files the build or a test uses, even when another package merely recommends it.
PACKAGES=(
  # Build tools
  build-essential
  cmake
  ninja-build
  ccache
  pkg-config

  # Qt 6. Qt Charts' CMake files need Qt6OpenGLConfig.cmake, which only libqt6opengl6-dev brings.
  qt6-base-dev
  libqt6opengl6-dev
  qt6-charts-dev
  qt6-multimedia-dev
  qt6-serialport-dev
  libgl-dev
  # Qt's own translations: its buttons and dialogs in the interface language
  qt6-translations-l10n

  # Modbus
  libmodbus-dev
  mbpoll

  # Firebird: client library, embedded engine, gbak and isql-fb; the server binary for the
  # tests' own server on a loopback port (its system service is kept off, see below)
  firebird-dev
  libfbclient2
  firebird3.0-server-core
  firebird3.0-utils
  firebird3.0-server

  # E-mail and FTP
  libcurl4-openssl-dev
  libssl-dev

  # Tests and their peers
  libgtest-dev
  libgmock-dev
  python3
  python3-pyftpdlib
  python3-aiosmtpd
  xvfb
  xauth
  xdotool
  poppler-utils
)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  # firebird3.0-server brings the server binary the tests start on a port of their own;
  # its package would start and enable the system service. A policy-rc.d keeps the
  # service from starting during the install; afterwards it is disabled at boot.
  fb_server_new=0
  [[ " ${missing[*]} " == *" firebird3.0-server "* ]] && fb_server_new=1
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ "$fb_server_new" = 1 ] && [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=1
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [ "$own_policy" = 1 ] && $SUDO rm -f "$policy"
  [ "${status:-0}" = 0 ] || exit "$status"
  if [ "$fb_server_new" = 1 ]; then
    if command -v systemctl >/dev/null; then $SUDO systemctl disable --quiet firebird3.0.service >/dev/null 2>&1 || true; fi
    $SUDO update-rc.d firebird3.0 disable >/dev/null 2>&1 || true
  fi
fi
