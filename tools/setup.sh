#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian machine.
# Does nothing when every package and the test locale are already present.
set -euo pipefail

PKGS=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev libx11-dev libstb-dev libsndfile1-dev
  xvfb xauth ngspice qtractor
  binutils locales
  libjack-jackd2-dev jackd2
  lv2-dev liblilv-dev lilv-utils sordi lv2file jalv ardour
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The state and parameter-text tests also run under a locale with a decimal
# comma, as hosts set it from a German user's environment.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "setup: generating the de_DE.UTF-8 locale" >&2
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
      echo "setup: could not generate de_DE.UTF-8; the tests build their own copy" >&2
  fi
}

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to allow realtime scheduling; answer before it asks
# (the tests run the server without realtime priority).
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_locale
