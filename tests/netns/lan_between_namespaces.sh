#!/usr/bin/env bash
# A real LAN that is not loopback: two network namespaces joined by a veth
# pair on a private /24. velmond-sim serves four routers in one; kaldexctl
# in the other scans with the subnet's broadcast address, logs in, reads,
# writes and loads firmware. Nothing leaves the two namespaces, and both are
# removed at the end. Exit 77 (skipped) where namespaces cannot be made or
# entered.
#
# Then the wire turns lossy: UDP port 1532 loses datagrams at random in both
# namespaces (netem on each veth end where the kernel has it, else an
# nftables input rule in each), and firmware goes to one router a few times,
# alternating between two versions. Each download must end with the router
# back on its address and on the new version, never left in its loader; the
# end state is checked on a clean wire. Without netem and nft only this stage
# is skipped, with a message. Each lost datagram holds a download up for a
# retransmission, some 3 to 4 s: a clean download of the 384 KiB image takes
# about 10 s, at 1 % loss about 70 s, at 2 % about 140 s.
#
#   lan_between_namespaces.sh VELMOND_SIM KALDEXCTL
#
# Environment:
#   KALDEX_NETNS_LOSS=5         per cent of port-1532 datagrams lost each way
#                               (0: the same downloads on a clean wire)
#   KALDEX_NETNS_DOWNLOADS=1    downloads in the lossy stage (0: no stage)
#   KALDEX_NETNS_DOWNLOAD_SECONDS=600  time for one download: at 5 % a lost
#                               block or acknowledgement costs the engine's
#                               3 s, some 6 minutes for a whole image
#   KALDEX_NETNS_STAGE_SECONDS=660  time for all the stage's downloads; none
#                               starts with less than 60 s of it left
#   KALDEX_KEEP=1               keep the work directory (logs, files)
set -uo pipefail

loss=${KALDEX_NETNS_LOSS:-5}
downloads=${KALDEX_NETNS_DOWNLOADS:-1}
download_seconds=${KALDEX_NETNS_DOWNLOAD_SECONDS:-600}
stage_seconds=${KALDEX_NETNS_STAGE_SECONDS:-660}
for setting in "LOSS=$loss" "DOWNLOADS=$downloads" "DOWNLOAD_SECONDS=$download_seconds" \
    "STAGE_SECONDS=$stage_seconds"; do
    [[ ${setting#*=} =~ ^[0-9]+$ ]] ||
        { echo "FAILED: KALDEX_NETNS_${setting%%=*} must be a whole number, not '${setting#*=}'"; exit 1; }
done
[ "$loss" -le 100 ] || { echo "FAILED: KALDEX_NETNS_LOSS is a per cent figure, not $loss"; exit 1; }

sim=$1
ctl=$2
net=10.213.77
tag=$$
ns_sim=kaldex-sim-$tag
ns_tool=kaldex-tool-$tag
work=$(mktemp -d)
ns_probe=kaldex-probe-$tag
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
    ip netns del "$ns_probe" 2>/dev/null
    ip netns del "$ns_sim" 2>/dev/null
    ip netns del "$ns_tool" 2>/dev/null
    [ -n "${KALDEX_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip(8) from iproute2 is not installed"
# Making a namespace can work where entering one cannot: in a chroot whose
# root is no mount point, "ip netns exec" fails to make / a slave mount.
ip netns add "$ns_probe" 2>"$work/err" || skip "cannot create a network namespace: $(cat "$work/err")"
ip netns exec "$ns_probe" true 2>"$work/err" || skip "cannot enter a network namespace: $(cat "$work/err")"
ip netns del "$ns_probe"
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

# ctl_within SECONDS ARGS: kaldexctl in the tool's namespace, killed after SECONDS.
ctl_within() {
    local seconds=$1
    shift
    ip netns exec "$ns_tool" env KALDEX_PROFILE="$work/none.ini" KALDEX_PASSWORD= XDG_DATA_HOME="$work/data" \
        timeout "$seconds" "$ctl" --ip "$net.1" --netmask 255.255.255.0 --firmware-dir "$work/firmware" "$@"
}
ctl() { ctl_within 240 "$@"; }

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

# --- Random loss on both sides, firmware downloads through it ---

loss_way=
veth_in() { [ "$1" = "$ns_sim" ] && echo "kxs$tag" || echo "kxt$tag"; }
loss_on() {
    local ns
    for ns in "$ns_sim" "$ns_tool"; do
        case $loss_way in
        netem) ip netns exec "$ns" tc qdisc replace dev "$(veth_in "$ns")" root netem loss "$loss%" 2>>"$work/loss.err" || return 1 ;;
        nft)
            ip netns exec "$ns" nft -f - 2>>"$work/loss.err" <<EOF || return 1
table inet kaldex_loss {
    chain input {
        type filter hook input priority 0; policy accept;
        meta l4proto udp udp dport 1532 numgen random mod 100 < $loss counter drop
    }
}
EOF
            ;;
        esac
    done
}
loss_off() {
    local ns
    for ns in "$ns_sim" "$ns_tool"; do
        case $loss_way in
        netem) ip netns exec "$ns" tc qdisc del dev "$(veth_in "$ns")" root 2>/dev/null ;;
        nft) ip netns exec "$ns" nft delete table inet kaldex_loss 2>/dev/null ;;
        esac
    done
    return 0
}
# Datagrams dropped so far, where the way counts them.
loss_counted() {
    local ns total=0 n
    for ns in "$ns_sim" "$ns_tool"; do
        case $loss_way in
        netem) n=$(ip netns exec "$ns" tc -s qdisc show dev "$(veth_in "$ns")" | grep -o 'dropped [0-9]*' | head -n1 | grep -o '[0-9]*') ;;
        nft) n=$(ip netns exec "$ns" nft list table inet kaldex_loss 2>/dev/null | grep -o 'packets [0-9]*' | grep -o '[0-9]*') ;;
        esac
        total=$((total + ${n:-0}))
    done
    echo "$total"
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

if [ "$downloads" -eq 0 ]; then
    echo "loss stage: not run (KALDEX_NETNS_DOWNLOADS=0)"
    echo "PASSED"
    exit 0
fi
if [ "$loss" -gt 0 ]; then
    # netem where the kernel has it; nftables otherwise.
    loss_way=netem
    if ! ip netns exec "$ns_sim" tc qdisc add dev "kxs$tag" root netem loss "$loss%" 2>"$work/err"; then
        netem_said=$(cat "$work/err")
        loss_way=
        if command -v nft >/dev/null; then
            loss_way=nft
        else
            echo "loss stage SKIPPED: no netem (tc said: $netem_said) and nft(8) is not installed"
            echo "PASSED"
            exit 0
        fi
    fi
    loss_off
    if ! loss_on; then
        loss_off
        echo "loss stage SKIPPED: $loss_way cannot drop datagrams here: $(cat "$work/loss.err")"
        echo "PASSED"
        exit 0
    fi
    loss_off
fi

# Two versions for the same D channel: every download is a real change.
"$sim" make-firmware --version 5.02 --dchannel dss1 --out "$work/firmware" >/dev/null || fail "make-firmware 5.02"
router=$net.2
hardware=$(awk -v a="$router" '$2 == a {print $1}' "$work/scan.txt")
current=5.01
# listed ADDRESS SCAN_FILE: the scan shows the router's row with ADDRESS
# ("-": its loader, which has none).
listed() { awk -v h="$hardware" -v a="$1" '$1 == h && $2 == a {found = 1} END {exit !found}' "$2"; }
echo "loss stage: $downloads downloads to $router, ${loss}% of port-1532 datagrams lost each way${loss_way:+ ($loss_way)}"
stage_end=$((SECONDS + stage_seconds))
failed=0
done_count=0
for round in $(seq "$downloads"); do
    [ "$current" = 5.02 ] && version=5.01 || version=5.02
    left=$((stage_end - SECONDS))
    if [ "$left" -lt 60 ]; then
        echo "download $round/$downloads: not started, less than 60 s of the stage's $stage_seconds s left"
        failed=1
        break
    fi
    [ "$left" -gt "$download_seconds" ] && left=$download_seconds
    [ "$loss" -gt 0 ] && { loss_on || fail "loss on: $(cat "$work/loss.err")"; }
    dropped_before=$(loss_counted)
    start=$(now_ms)
    ctl_within "$left" firmware "$router" --version "$version" >"$work/dl$round.txt" 2>"$work/dl$round.err"
    status=$?
    took=$(($(now_ms) - start))
    dropped=$(($(loss_counted) - dropped_before))
    loss_off
    # The end state on a clean wire: on its address, answering, the new
    # version. A router that restarts a moment after the tool gave up counts
    # as back.
    result=
    for attempt in 1 2 3; do
        ctl_within 20 scan >"$work/scan$round.txt" 2>&1
        listed "$router" "$work/scan$round.txt" && break
        [ "$attempt" -lt 3 ] && sleep 5
    done
    reached=$(grep -o '^[0-9]*%$' "$work/dl$round.err" | tail -n 1)
    if ! listed "$router" "$work/scan$round.txt"; then
        if listed - "$work/scan$round.txt"; then
            result="left in its loader (the scan shows $hardware without an address)"
        else
            result="gone: the scan does not show $hardware at $router: $(tr '\n' ';' <"$work/scan$round.txt")"
        fi
    elif ! ctl_within 60 show "$router" >"$work/dl$round.cfg" 2>"$work/show$round.err"; then
        result="on its address, but show failed: $(head -c 300 "$work/show$round.err")"
    else
        running=$(sed -n 's/^# Firmware *: *\([^ ]*\).*/\1/p' "$work/dl$round.cfg")
        current=${running:-$current}
        if [ "$running" != "$version" ]; then
            result="on its address, running ${running:-nothing readable} instead of $version"
        elif ! diff -q <(grep -v "^# Firmware" "$work/edited.cfg") <(grep -v "^# Firmware" "$work/dl$round.cfg") >/dev/null; then
            result="on $version, but the configuration changed"
        elif [ "$status" -ne 0 ]; then
            result="on $version, but kaldexctl reported a failure: $(tail -n 3 "$work/dl$round.err" | tr '\n' ' ')"
        fi
    fi
    [ "$status" -eq 124 ] && status="124 (killed after $left s)"
    printf 'download %d/%d to %s: exit %s, %d.%d s, progress %s, %d datagrams dropped, %s\n' "$round" "$downloads" \
        "$version" "$status" $((took / 1000)) $((took % 1000 / 100)) "${reached:-none}" "$dropped" \
        "${result:-on $version at $router}"
    done_count=$round
    if [ -n "$result" ]; then
        failed=1
        grep -v -e '%$' -e '^ *$' "$work/dl$round.err" | tail -n 8 | sed 's/^/    kaldexctl: /'
        # A router gone from its address takes no further download.
        listed "$router" "$work/scan$round.txt" || break
    fi
done
loss_off
[ "$failed" -eq 0 ] || fail "loss stage: not every download ended on its new firmware ($done_count of $downloads run)"
echo "PASSED"
