#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for the given job (demo or test).
set -euo pipefail
job=${1:-demo}

base=(cmake g++ make googletest libsndfile1-dev libsoxr-dev libtag1-dev libflac-dev pkg-config lv2-dev)
test_extra=(g++-multilib libsndfile1-dev:i386 libsoxr-dev:i386 libtag1-dev:i386 libflac-dev:i386 libbenchmark-dev libfftw3-dev libzita-convolver-dev
            g++-mingw-w64-i686 wine wine32:i386 xvfb xauth imagemagick python3-pefile
            clang libclang-rt-14-dev valgrind libc6-dbg:i386 sox libsox-fmt-all
            lilv-utils ecasound sordi liblilv-dev ardour jackd2 jalv libjack-jackd2-dev xdotool ffmpeg flac
            gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
            python3-scipy python3-numpy
            dpkg-dev file lintian)

want=("${base[@]}")
[ "$job" = test ] && want+=("${test_extra[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing: ${missing[*]}" >&2
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
