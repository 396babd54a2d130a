#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# fuzzers need, and the browser tests' driver from npm (tests/web, pinned by its
# lockfile). Idempotent: does nothing (and prints nothing) when all are there.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev libgl-dev
  qt6-tools-dev qt6-l10n-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool
  fonts-dejavu-core fonts-liberation fonts-liberation2
  locales valgrind
  dpkg-dev file
  libmosquitto-dev mosquitto mosquitto-clients
  qt6-httpserver-dev qt6-websockets-dev
  libssl-dev openssl  # the web page's certificate check; tests make certificates
  chromium
  systemd  # systemd-analyze checks the service units
  faketime  # moves the controller's wall clock in the sun end-to-end test
)
# Node and npm for the browser tests' driver; a machine that has a node of
# its own (another packaging of it) keeps it.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Only refresh the package lists when apt cannot find a candidate.
  if ! apt-cache show "${missing[@]}" >/dev/null 2>&1; then
    "${sudo_cmd[@]}" apt-get update -qq
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The broker is there for the tests, which start their own on a free port.
  # A system broker that the package just started on 1883 is stopped and
  # kept from starting at boot; one the machine had before is left alone.
  if [[ " ${missing[*]} " == *" mosquitto "* ]] && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now mosquitto.service >/dev/null 2>&1 || true
  fi
fi

# The tests check that files are written the same under a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "install-deps: generating de_DE.UTF-8"
  if [ -f /etc/locale.gen ] && grep -q '^# *de_DE.UTF-8' /etc/locale.gen; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^de_DE.UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# The browser tests drive Debian's chromium with playwright-core, installed
# from its lockfile into tests/web/node_modules; it downloads no browser.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$here/tests/web"
want="$(sed -n 's/.*"playwright-core": "\([0-9.]*\)".*/\1/p' "$web/package.json" | head -1)"
have="$(sed -n 's/^ *"version": "\([0-9.]*\)".*/\1/p' "$web/node_modules/playwright-core/package.json" 2>/dev/null | head -1 || true)"
if [ "$want" != "$have" ]; then
  echo "install-deps: installing playwright-core $want into tests/web"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
