#!/usr/bin/env bash
# Installs the build and test dependencies on Debian (run as root, or with sudo available).
set -euo pipefail
packages=(build-essential binutils cmake pkg-config liblzo2-dev libproc2-dev libgtest-dev libgmock-dev
          qstat python3 python3-lzo clang-format clang libclang-rt-14-dev fail2ban lintian man-db systemd curl file
          nlohmann-json3-dev libedit-dev libcpp-httplib-dev libsqlite3-dev chromium chromium-driver python3-selenium
          vde2 prometheus)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
