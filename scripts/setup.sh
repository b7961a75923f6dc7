#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the virtual board need.
# Only what is missing is installed, through sudo when not root.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi
  libunicorn-dev libelf-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev gdb-multiarch
  libc-bin
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(qemu-system-arm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another install may hold the package manager's lock: wait for it rather than fail.
wait_lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${wait_lock[@]}" update -q
$sudo apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
