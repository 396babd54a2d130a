#!/usr/bin/env bash
# Installs the Debian packages a make target needs, and nothing more:
#
#   install-deps.sh build   compilers and libraries: build, run, demo, install, package
#   install-deps.sh test    the build's, and the test tools (the broker, the
#                           browser and its driver from npm, pinned by
#                           tests/web's lockfile, a German locale, load tools)
#   install-deps.sh bench   the build's, the benchmark library and the broker
#   install-deps.sh fuzz    the build's, clang and its fuzzing runtime
#
# Several may be named; none means all four. Idempotent: does nothing (and
# prints nothing) when everything is there.
set -euo pipefail

build=(
  cmake make g++ pkg-config
  qt6-base-dev libgl-dev
  qt6-tools-dev qt6-l10n-tools
  libmosquitto-dev
  qt6-httpserver-dev qt6-websockets-dev
  libboost-dev
  libssl-dev
  dpkg-dev file  # the Debian package
)
test=(
  libgtest-dev libgmock-dev
  mosquitto mosquitto-clients
  openssl  # tests make certificates
  xvfb xauth xdotool  # the real window on a display of its own
  fonts-dejavu-core fonts-liberation fonts-liberation2
  locales
  chromium
  systemd  # systemd-analyze checks the service units
  faketime  # moves the controller's wall clock in the sun end-to-end test
  stress-ng  # busy cores for the tests that must hold on a loaded machine
  prometheus  # promtool checks the metrics text; its own server is kept from starting
)
bench=(libbenchmark-dev libgtest-dev mosquitto valgrind)
fuzz=(clang libclang-rt-14-dev)

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=(build test bench fuzz); fi
packages=("${build[@]}")
want_node=false
want_locale=false
for t in "${targets[@]}"; do
  case "$t" in
    build) ;;
    test)
      packages+=("${test[@]}")
      want_node=true
      want_locale=true
      ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    *)
      echo "install-deps: unknown target '$t' (build, test, bench or fuzz)" >&2
      exit 2
      ;;
  esac
done
# Node and npm for the browser tests' driver; a machine that has a node of
# its own (another packaging of it) keeps it.
if $want_node && ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
  if [[ " ${missing[*]} " == *" prometheus "* ]] && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now prometheus.service >/dev/null 2>&1 || true
  fi
fi

# The tests check that files are written the same under a comma-decimal locale.
if $want_locale && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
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
if $want_node; then
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  web="$here/tests/web"
  want="$(sed -n 's/.*"playwright-core": "\([0-9.]*\)".*/\1/p' "$web/package.json" | head -1)"
  have="$(sed -n 's/^ *"version": "\([0-9.]*\)".*/\1/p' "$web/node_modules/playwright-core/package.json" 2>/dev/null | head -1 || true)"
  if [ "$want" != "$have" ]; then
    echo "install-deps: installing playwright-core $want into tests/web"
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
