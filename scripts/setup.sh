#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the virtual board need.
# Only what is missing is installed, through sudo when not root.
set -euo pipefail

packages=(
  cmake make ninja-build g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi
  libunicorn-dev libelf-dev libdw-dev nettle-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev
  zlib1g-dev liblzma-dev libbz2-dev
  libgtest-dev libgmock-dev gdb-multiarch libxml2-utils sigrok-cli lcov
  clang libclang-rt-14-dev
  libc-bin
  libcpp-httplib-dev
  chromium nodejs fonts-wqy-microhei
)
# npm comes with some builds of nodejs, and Debian's own npm conflicts with them.
command -v npm >/dev/null || packages+=(npm)
if [ "${1:-}" = "--bench" ]; then
  packages+=(qemu-system-arm time)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # Another install may hold the package manager's lock: wait for it rather than fail.
  wait_lock=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${wait_lock[@]}" update -q
  $sudo apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm packages, exactly as locked; again only when the lock changed.
browser_tests="$(dirname "$0")/../tests/browser"
if ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"; then
  echo "setup: npm ci in tests/browser"
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"
fi
