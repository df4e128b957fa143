#!/usr/bin/env bash
# Installs the Debian packages that one job of the kit needs: deps.sh [run|test|fuzz|bench|
# install|all] (default all). As root it runs apt-get; otherwise it prints the line to run and
# fails, so nothing is half set up. No package is pinned to a version: each name is one that
# Debian's releases keep.
set -euo pipefail
build=(cmake ninja-build g++ make pkg-config libcli11-dev nlohmann-json3-dev)
# The real peers the end-to-end tests start on loopback: a browser for the bench view, ser2net
# and pyserial for the network lines.
peers=(socat chromium chromium-driver python3-selenium ser2net python3-serial)
case "${1:-all}" in
  run) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" libgtest-dev libgmock-dev "${peers[@]}" librsvg2-2 librsvg2-bin libpng-dev) ;;
  fuzz) packages=("${build[@]}" libgtest-dev libgmock-dev libpng-dev clang libclang-rt-dev) ;;
  bench) packages=("${build[@]}" libgtest-dev libgmock-dev libpng-dev libbenchmark-dev time) ;;
  install) packages=("${build[@]}" help2man man-db) ;;
  all) packages=("${build[@]}" libgtest-dev libgmock-dev "${peers[@]}" librsvg2-2 librsvg2-bin libpng-dev clang
                 libclang-rt-dev libbenchmark-dev time help2man man-db) ;;
  *) echo "deps: unknown job $1; give run, test, fuzz, bench, install or all" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
else
  echo "deps: missing Debian packages; run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
