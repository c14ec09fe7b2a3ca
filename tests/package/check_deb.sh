#!/usr/bin/env bash
# Installs the Debian package as an administrator would and checks what it
# brought: the programs start from the installed files and print the
# package's version, the desktop entry and the AppStream metadata validate,
# the man pages render, the exporter's unit is in place and not enabled, and
# KALDEX opens on the offscreen platform and finds the installed simulator's
# routers, as do kaldexctl and kaldex-exporter. The package is removed again.
#
#   tests/package/check_deb.sh PACKAGE.deb
#
# As root the package goes in with dpkg -i (and out with dpkg --purge);
# otherwise it is unpacked into a temporary root with dpkg -x.
set -euo pipefail

deb=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(dpkg-deb -f "$deb" Version)
failures=0
passed=0

work=$(mktemp -d "${TMPDIR:-/tmp}/kaldex-deb.XXXXXX")
installed=0
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ "$installed" -eq 1 ]; then dpkg --purge kaldex >/dev/null || echo "check_deb: could not remove kaldex" >&2; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

check() {  # check NAME COMMAND...: one named case; its output is shown when it fails
  local name=$1
  shift
  if "$@" >"$work/case.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failures=$((failures + 1))
    echo "FAILED  $name"
    sed 's/^/        /' "$work/case.log"
  fi
}

# ----------------------------------------------------------------- install
# One installation at a time on this machine; an existing kaldex is not ours
# to replace.
if [ "$(id -u)" -eq 0 ]; then
  exec 9>/tmp/kaldex-package-install.lock
  flock 9
  if dpkg-query -W -f='${Status}' kaldex 2>/dev/null | grep -q 'ok installed'; then
    echo "check_deb: kaldex is installed on this machine already; remove it first" >&2
    exit 1
  fi
  installed=1
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
  prefix=""
  echo "check_deb: installed $deb with dpkg -i"
else
  prefix=$work/root
  dpkg -x "$deb" "$prefix"
  echo "check_deb: unpacked $deb into $prefix"
fi
bin=$prefix/usr/bin
share=$prefix/usr/share

# The programs run by their installed paths, in a home of their own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work"

# ---------------------------------------------------------------- versions
prints_version() {  # prints_version PROGRAM: "PROGRAM <package version>", nothing else
  local out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$1" --version)
  [ "$out" = "$1 $version" ] || { echo "printed '$out', expected '$1 $version'"; return 1; }
}
for program in kaldexctl kaldex-exporter velmond-sim kaldex; do
  check "$program --version" prints_version "$program"
done

# ------------------------------------------------------------------- files
files_in_place() {
  local f missing=0
  for f in bin/kaldex bin/kaldexctl bin/kaldex-exporter bin/velmond-sim \
           share/applications/kaldex.desktop \
           share/icons/hicolor/scalable/apps/kaldex.svg \
           share/icons/hicolor/48x48/apps/kaldex.png \
           share/metainfo/org.kaldex.kaldex.metainfo.xml \
           share/man/man1/kaldex.1.gz share/man/man1/kaldexctl.1.gz share/man/man1/velmond-sim.1.gz \
           share/man/man1/kaldex-exporter.1.gz \
           share/doc/kaldex/examples/prometheus/kaldex-rules.yml \
           share/doc/kaldex/examples/prometheus/kaldex-scrape.yml \
           share/doc/kaldex/copyright share/doc/kaldex/changelog.gz; do
    [ -s "$prefix/usr/$f" ] || { echo "missing: /usr/$f"; missing=1; }
  done
  return "$missing"
}
check "installed files" files_in_place

no_build_paths() {
  local program found=0
  for program in kaldex kaldexctl kaldex-exporter velmond-sim; do
    if grep -q -F "$root" "$bin/$program"; then echo "$program names $root"; found=1; fi
  done
  return "$found"
}
check "no source or build paths in the programs" no_build_paths

icon_is_48px() {
  file "$share/icons/hicolor/48x48/apps/kaldex.png" | grep -q 'PNG image data, 48 x 48'
}
check "48 px icon" icon_is_48px
check "desktop-file-validate" desktop-file-validate "$share/applications/kaldex.desktop"
desktop_entry_resolves() {  # Exec and Icon name what the package installed
  local entry=$share/applications/kaldex.desktop
  grep -qx 'Exec=kaldex' "$entry" && [ -x "$bin/kaldex" ] &&
    grep -qx 'Icon=kaldex' "$entry" && grep -qx 'Categories=Network;System;' "$entry"
}
check "desktop entry names the installed program and icon" desktop_entry_resolves
check "appstreamcli validate" appstreamcli validate --no-net "$share/metainfo/org.kaldex.kaldex.metainfo.xml"

man_pages_render() {  # groff warns about nothing in any page
  local page warnings
  for page in kaldex kaldexctl kaldex-exporter velmond-sim; do
    warnings=$(MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page(1): $warnings"; return 1; }
    MANWIDTH=80 man -l "$share/man/man1/$page.1.gz" 2>/dev/null | grep -q -- '--version' ||
      { echo "$page(1) does not name --version"; return 1; }
  done
}
check "man pages render" man_pages_render

exporter_unit() {  # the unit runs the installed program, is not enabled, and its options are a conffile
  local unit=$prefix/lib/systemd/system/kaldex-exporter.service
  [ -s "$unit" ] || { echo "missing: /lib/systemd/system/kaldex-exporter.service"; return 1; }
  grep -qx 'ExecStart=/usr/bin/kaldex-exporter $KALDEX_EXPORTER_ARGS' "$unit" && [ -x "$bin/kaldex-exporter" ] ||
    { echo "ExecStart does not name /usr/bin/kaldex-exporter:"; grep ExecStart "$unit"; return 1; }
  grep -qx 'EnvironmentFile=-/etc/default/kaldex-exporter' "$unit" || { echo "no EnvironmentFile"; return 1; }
  grep -q '^KALDEX_EXPORTER_ARGS=' "$prefix/etc/default/kaldex-exporter" || { echo "no /etc/default/kaldex-exporter"; return 1; }
  dpkg-deb -I "$deb" conffiles | grep -qx '/etc/default/kaldex-exporter' || { echo "not a conffile"; return 1; }
  if [ -e "$prefix/etc/systemd/system/multi-user.target.wants/kaldex-exporter.service" ]; then
    echo "the unit was enabled on install"
    return 1
  fi
  if command -v systemd-analyze >/dev/null && [ -z "$prefix" ]; then
    systemd-analyze verify "$unit" || return 1
  fi
}
check "kaldex-exporter.service" exporter_unit

# ---------------------------------------------------- a real start of kaldex
# Both programs bind UDP port 1532 (on loopback addresses only).
{ exec 8>>/tmp/kaldex-udp1532.lock; } 2>/dev/null || exec 8</tmp/kaldex-udp1532.lock
flock 8

start_simulator() {
  "$bin/velmond-sim" --state "$work/routers" --broadcast 127.255.255.255 --log "$work/traffic.log" \
    >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q 'velmond-sim: ready' "$work/sim.log" && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/sim.log"
  return 1
}
check "velmond-sim starts with the demo routers" start_simulator

kaldex_opens() {
  # Scans go to 127.255.255.255 only; the firmware directory is empty.
  mkdir -p "$work/firmware"
  cat >"$work/kaldex.ini" <<END
[Settings]
IpAddress=127.0.0.1
NetMask=255.0.0.0
NameResolve=0
FirmwarePath=$work/firmware
END
  # KALDEX_SCREENSHOT closes the window once the first scan has ended.
  local status=0
  KALDEX_PROFILE=$work/kaldex.ini KALDEX_SCREENSHOT=$work/kaldex.png QT_QPA_PLATFORM=offscreen \
    timeout 60 "$bin/kaldex" >"$work/kaldex.out" 2>&1 || status=$?
  cat "$work/kaldex.out"
  [ "$status" -eq 0 ] || { echo "kaldex ended with $status"; return 1; }
  [ ! -s "$work/kaldex.out" ] || { echo "kaldex printed the above"; return 1; }
  file "$work/kaldex.png" | grep -q 'PNG image data' || { echo "no picture of the main window"; return 1; }
  # Its scan reached the simulator, and the routers answered it.
  grep -Eq '^[0-9.]+ in broadcast 127\.0\.0\.1 Scan ' "$work/traffic.log" &&
    grep -Eq '^[0-9.]+ out 127\.0\.0\.2 127\.0\.0\.1 ScanReply ' "$work/traffic.log" ||
    { echo "no scan seen by velmond-sim:"; head -5 "$work/traffic.log"; return 1; }
}
check "kaldex opens, scans and closes on the offscreen platform" kaldex_opens

scan_with_kaldexctl() {  # the installed command line finds the same routers
  local out
  out=$("$bin/kaldexctl" --ip 127.0.0.1 --netmask 255.0.0.0 --firmware-dir "$work/firmware" \
        --profile "$work/kaldex.ini" scan)
  echo "$out"
  [ "$(grep -c . <<<"$out")" -eq 4 ] && grep -q '127.0.0.2' <<<"$out"
}
check "kaldexctl scan finds the simulator's four routers" scan_with_kaldexctl

exporter_serves() {  # the installed exporter serves the same routers to Prometheus
  local pid ready=0 url out
  "$bin/kaldex-exporter" --ip 127.0.0.1 --netmask 255.0.0.0 --profile "$work/kaldex.ini" \
    --listen 127.0.0.1:0 >"$work/exporter.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'Bereit: Metriken unter' "$work/exporter.log" && { ready=1; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  url=$(sed -n 's|.*Bereit: Metriken unter \(http://[0-9.:]*/metrics\).*|\1|p' "$work/exporter.log")
  out=""
  [ "$ready" -eq 1 ] && out=$(curl -sf --max-time 30 "$url")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  cat "$work/exporter.log"
  [ "$(grep -c '^kaldex_router_up{.*} 1$' <<<"$out")" -eq 4 ] ||
    { echo "expected four routers up:"; grep '^kaldex_router' <<<"$out"; return 1; }
}
check "kaldex-exporter serves the simulator's four routers" exporter_serves

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
