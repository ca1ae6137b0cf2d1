#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  # toolchain and test harness
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # engine libraries
  libssl-dev openssl libc-ares-dev libcurl4-openssl-dev libexpat1-dev uuid-dev
  libavahi-compat-libdnssd-dev
  # voice engine
  libasound2-dev libspeex-dev libspeexdsp-dev libgsm1-dev libwebrtc-audio-processing-dev
  libsrtp2-dev libsndfile1-dev libspandsp-dev
  # testbed: real servers and peers, started by the tests on loopback
  kamailio prosody coturn sip-tester tinyproxy avahi-daemon dbus nftables iproute2
  python3 libosip2-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all packages present"
fi
