#!/usr/bin/env bash
# A real LAN that is not loopback: two network namespaces joined by a veth
# pair on a private /24. velmond-sim serves four routers in one; kaldexctl
# in the other scans with the subnet's broadcast address, logs in, reads,
# writes and loads firmware. Nothing leaves the two namespaces, and both are
# removed at the end. Exit 77 (skipped) where namespaces cannot be made.
#
#   lan_between_namespaces.sh VELMOND_SIM KALDEXCTL
set -uo pipefail

sim=$1
ctl=$2
net=10.213.77
tag=$$
ns_sim=kaldex-sim-$tag
ns_tool=kaldex-tool-$tag
work=$(mktemp -d)
sim_pid=
# The programs run in a home of their own, never in the caller's.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    [ -f "$work/traffic.log" ] && tail -n 20 "$work/traffic.log"
    exit 1
}
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    ip netns del "$ns_sim" 2>/dev/null
    ip netns del "$ns_tool" 2>/dev/null
    [ -n "${KALDEX_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip(8) from iproute2 is not installed"
ip netns add "$ns_sim" 2>"$work/err" || skip "cannot create a network namespace: $(cat "$work/err")"
ip netns add "$ns_tool" || fail "second namespace"
ip link add "kxs$tag" type veth peer name "kxt$tag" 2>"$work/err" || skip "cannot create a veth pair: $(cat "$work/err")"
ip link set "kxs$tag" netns "$ns_sim" && ip link set "kxt$tag" netns "$ns_tool" || fail "moving the veth ends"
for host in 2 3 4 5; do ip -n "$ns_sim" addr add "$net.$host/24" dev "kxs$tag" || fail "address $net.$host"; done
ip -n "$ns_tool" addr add "$net.1/24" dev "kxt$tag" || fail "address $net.1"
for ns in "$ns_sim" "$ns_tool"; do
    ip -n "$ns" link set lo up
done
ip -n "$ns_sim" link set "kxs$tag" up && ip -n "$ns_tool" link set "kxt$tag" up || fail "links up"

mkdir -p "$work/state" "$work/firmware"
"$sim" make-firmware --version 5.01 --dchannel dss1 --out "$work/firmware" >/dev/null || fail "make-firmware"
ip netns exec "$ns_sim" "$sim" --state "$work/state" --broadcast "$net.255" --log "$work/traffic.log" \
    --address "$net.2" --address "$net.3" --address "$net.4" --address "$net.5" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    ip netns exec "$ns_sim" ss -Hlun "sport = :1532" 2>/dev/null | grep -q "$net.255" && break
    sleep 0.1
done
ip netns exec "$ns_sim" ss -Hlun "sport = :1532" | grep -q "$net.255" || fail "velmond-sim did not bind: $(cat "$work/sim.out")"

ctl() {
    ip netns exec "$ns_tool" env KALDEX_PROFILE="$work/none.ini" KALDEX_PASSWORD= XDG_DATA_HOME="$work/data" \
        timeout 240 "$ctl" --ip "$net.1" --netmask 255.255.255.0 --firmware-dir "$work/firmware" "$@"
}

# The scan goes to 10.213.77.255 and finds each router once.
ctl scan >"$work/scan.txt" || fail "scan: exit $?"
for host in 2 3 4 5; do
    [ "$(grep -c "$net.$host\b" "$work/scan.txt")" -eq 1 ] || fail "scan lists $net.$host not once: $(cat "$work/scan.txt")"
done
[ "$(wc -l <"$work/scan.txt")" -eq 4 ] || fail "scan: $(cat "$work/scan.txt")"
echo "scan: four routers, each once"

# Log-in and full read.
ctl show "$net.2" >"$work/hamburg.cfg" || fail "show: exit $?"
grep -q "^Line_Targets:" "$work/hamburg.cfg" || fail "show printed no configuration"
echo "show: $(wc -l <"$work/hamburg.cfg") lines read"

# A write: one route's gateway changed, read back.
sed 's/10\.3\.0\.1\b/10.3.0.9/' "$work/hamburg.cfg" >"$work/edited.cfg"
cmp -s "$work/hamburg.cfg" "$work/edited.cfg" && fail "the edit changed nothing"
ctl restore "$net.2" "$work/edited.cfg" >"$work/restore.txt" || fail "restore: exit $?"
ctl show "$net.2" >"$work/after.cfg" || fail "show after restore: exit $?"
cmp -s "$work/edited.cfg" "$work/after.cfg" || fail "the router holds something else: $(diff "$work/edited.cfg" "$work/after.cfg")"
echo "restore: written and read back ($(cat "$work/restore.txt") entries)"

# Firmware: reset to the loader, found by its hardware address, the image
# over the veth, and the router back on its address with the new version.
ctl firmware "$net.2" --version 5.01 >"$work/firmware.txt" 2>"$work/progress.txt" || fail "firmware: exit $?"
grep -q "$net.2 *5.01" "$work/firmware.txt" || fail "firmware: $(cat "$work/firmware.txt")"
ctl show "$net.2" >"$work/reloaded.cfg" || fail "show after the download: exit $?"
# The configuration came through the image; only the firmware line differs.
diff <(grep -v "^# Firmware" "$work/edited.cfg") <(grep -v "^# Firmware" "$work/reloaded.cfg") ||
    fail "the download lost the configuration"
grep -q "^# Firmware *: 5.01" "$work/reloaded.cfg" || fail "the router does not run 5.01"
echo "firmware: $(cat "$work/firmware.txt")"
echo "PASSED"
