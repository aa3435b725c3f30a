#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine. Safe to run again.
set -euo pipefail

debian_packages=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-filesystem1.81-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
  libgtest-dev googletest
  util-linux
)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check -r "$(dirname "$0")/../tests/python/requirements.txt"
