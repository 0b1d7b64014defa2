#!/usr/bin/env bash
# Installs with apt-get whatever the build, the tests and the program need and
# this machine lacks. Safe to run again: it asks dpkg first and stays quiet
# when everything is there.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev unixodbc-dev tdsodbc libsqliteodbc python3
  qt6-base-dev libgl-dev
  xvfb xauth fonts-liberation fonts-dejavu-core desktop-file-utils
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix wine64 googletest
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
