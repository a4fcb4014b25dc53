#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need; only missing ones.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-multimedia-dev qt6-serialport-dev libgl-dev
  libmodbus-dev mbpoll
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev
  python3 python3-pyftpdlib python3-aiosmtpd
  xvfb xauth
)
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
