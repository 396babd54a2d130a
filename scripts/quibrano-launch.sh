#!/usr/bin/env bash
# Starts the relay controller in its own working folder. The program keeps
# relf.ini, its configurations and quibrano.conf in the current directory, so
# a first start gets a folder, a starter relf.ini and a commented starter
# quibrano.conf, as a setup program would give them.
#
#   quibrano-launch.sh [PROGRAM] [ARGS...]
#
# PROGRAM defaults to the quibrano next to this script, then to the one on
# PATH; a first argument starting with '-' is the program's first option, so
# `quibrano-start --headless` works. The folder is $QUIBRANO_HOME, else $XDG_DATA_HOME/quibrano, else
# ~/.local/share/quibrano. With QUIBRANO_INSTANCE=NAME (the template unit
# quibrano@NAME sets it) the folder is NAME inside that one: one board, one
# folder, its own relf.ini and quibrano.conf.
set -euo pipefail

die() {
  echo "quibrano-launch: $*" >&2
  exit 1
}

if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  program=$1
  shift
elif [ -x "$(dirname "$0")/quibrano" ]; then
  program=$(dirname "$0")/quibrano
elif command -v quibrano >/dev/null 2>&1; then
  program=$(command -v quibrano)
else
  die "no quibrano program found next to this script or on PATH; give its path"
fi

# Resolved before the cd, so a path relative to the caller still works.
case $program in
  */*) [ -e "$program" ] || die "program not found: $program"
       program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;;
  *)   command -v "$program" >/dev/null 2>&1 || die "program not found on PATH: $program"
       program=$(command -v "$program") ;;
esac
[ -f "$program" ] && [ -x "$program" ] || die "not an executable program: $program"

# Asking the program about itself makes no folder and no files.
for arg in "$@"; do
  case $arg in
    -h|--help|-v|--version) exec "$program" "$@" ;;
  esac
done

if [ -n "${QUIBRANO_HOME:-}" ]; then
  home=$QUIBRANO_HOME
else
  data=${XDG_DATA_HOME:-}
  if [ -z "$data" ]; then
    [ -n "${HOME:-}" ] || die "neither QUIBRANO_HOME, XDG_DATA_HOME nor HOME is set"
    data=$HOME/.local/share
  fi
  home=$data/quibrano
fi

instance=${QUIBRANO_INSTANCE:-}
if [ -n "$instance" ]; then
  case $instance in
    .|..|-*|*[!A-Za-z0-9_.:@-]*)
      die "not an instance name: $instance (letters, digits, '_', '.', ':', '@' and '-'; not '.', '..' or starting with '-')" ;;
  esac
  home=$home/$instance
fi

mkdir -p -- "$home" || die "cannot create the working folder $home"
[ -d "$home" ] || die "the working folder is not a folder: $home"
cd -- "$home" || die "cannot enter the working folder $home"

if [ ! -e relf.ini ] && [ ! -L relf.ini ]; then
  # Configuration name, password (empty), remote port, the six relay and two
  # input captions, Remote off; CR LF as the program writes it. Owner-only,
  # as the program keeps the file that will hold the password.
  tmp=$(umask 077 && mktemp relf.ini.XXXXXX) || die "cannot write in $home"
  if ! printf '%s\r\n' quibrano.dat '' 26535 ' REL 1 ' ' REL 2 ' ' REL 3 ' ' REL 4 ' \
        ' REL 5 ' 'REL 6' K1 K2 0 >"$tmp" || ! mv -f -- "$tmp" relf.ini; then
    rm -f -- "$tmp"
    die "cannot write the starter relf.ini in $home"
  fi
fi

if [ ! -e quibrano.conf ] && [ ! -L quibrano.conf ]; then
  # The extension settings, every setting commented out: the program behaves
  # as without the file until a user takes out a ';'. Owner-only, as it may
  # come to hold the broker's password.
  tmp=$(umask 077 && mktemp quibrano.conf.XXXXXX) || die "cannot write in $home"
  if [ -n "$instance" ]; then
    # An instance shares the machine and maybe the broker with others: its
    # own MQTT base from the start, and a list of what it must not share.
    base="quibrano/$(uname -n)/$instance"
    must_set=$(cat <<MUST
; This is instance $instance (systemctl --user start quibrano@$instance).
; Every instance on a machine must set its own values of:
;   [link] device  its board's adapter, a /dev/serial/by-id/... name
;   remote port    line 3 of relf.ini (the remote access dialog), when
;                  Remote is on; a port another instance has is busy
;   [web] port     the web page's port (on by default, 8080), or 0 to
;                  turn the page off
;   [mqtt] base    set below to $base (the one
;                  live setting of this starter file); a base another
;                  instance is using is refused
;
MUST
)
    base_line="base=$base"
  else
    must_set=""
    base_line=";base="
  fi
  if ! { [ -z "$must_set" ] || printf '%s\n' "$must_set"; } >"$tmp" ||
     ! sed "s|^;base=\$|$base_line|" >>"$tmp" <<'CONF' || ! mv -f -- "$tmp" quibrano.conf; then
; quibrano.conf: the settings beyond relf.ini and the configuration.
; Every setting below is commented out, so the program behaves as without
; this file. Take out the ';' before a key to set it; a bad value is reported
; with its line on standard error and the default is used instead.

[remote]
; The address the remote server listens on (an IPv4 or IPv6 address);
; empty: every interface. localhost or 127.0.0.1 keeps remote access on
; this machine; a value that is no address means loopback only.
;listen=

[journal]
; The journal file in the working folder; empty: standard error only.
;file=quibrano-journal.log
; The size in KiB at which the file is rotated; three files are kept.
;max_kib=1024

[ui]
; The language of the windows: de, en, or system (English for an en_*
; locale, German otherwise). --language on the command line wins.
;language=de

[link]
; The board's device for every COM port; empty: Com1..Com8 as the port list
; shows them. A /dev/serial/by-id/... name stays the same when the adapter
; is plugged into another socket or gets another ttyUSB number.
;device=

[timers]
; true: at start, the timer programs catch up on what they would have
; switched while the program was not running.
;catch_up_at_start=false

[relays]
; true: relays in Toggle mode come back after a stop, a crash or a power
; cut in the state they last had (kept in quibrano-relays.state); false:
; every relay starts off.
;restore=false

[mqtt]
; The broker's host; empty: MQTT off.
;host=
;port=1883
;user=
;password=
; A CA certificate file: the connection to the broker uses TLS.
;cafile=
; The topic base; empty: quibrano/<host name>.
;base=
; The discovery topic prefix; empty: no discovery messages.
;discovery=homeassistant

[web]
; The web page and the HTTP API are on by default, on this machine only
; (loopback, port 8080); 0 turns them off. While the remote password is
; empty the page shows the state read-only and offers to set a password
; first (from this machine only); it then also holds for the remote port.
;port=8080
; The address it listens on; loopback unless told (0.0.0.0 or :: for every
; interface). Without a remote password it stays on loopback.
;listen=127.0.0.1
; A certificate and its key (PEM files): the page is served over HTTPS.
;cert=
;key=
; A file holding a token scripts send as "Authorization: Bearer <token>".
;token_file=
; A second secret that logs in to look only (no switching, no editing).
;viewer_password=
CONF
    rm -f -- "$tmp"
    die "cannot write the starter quibrano.conf in $home"
  fi
fi

exec "$program" "$@"
