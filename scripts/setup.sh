#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine. Safe to run again.
set -euo pipefail

debian_packages=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-filesystem1.81-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
  libgtest-dev googletest
  clang-14 libclang-rt-14-dev
  util-linux iproute2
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

# The Zenoh adapter is Rust, built by cargo from rustup's toolchain; fetching its crates here
# lets later builds run without the network.
if ! command -v cargo >/dev/null 2>&1 && [ -x "$HOME/.cargo/bin/cargo" ]; then PATH="$HOME/.cargo/bin:$PATH"; fi
if ! cargo --version >/dev/null 2>&1; then
  echo "setup: cargo not found; install the Rust toolchain with rustup and run this again" >&2
  exit 1
fi
cargo fetch --locked --quiet --manifest-path "$(dirname "$0")/../src/bus/zenoh_adapter/Cargo.toml"
