#!/usr/bin/env bash
# kaldex-exporter against velmond-sim's demo routers, on loopback.
#
#   exporter_with_prometheus.sh metrics    VELMOND_SIM KALDEX_EXPORTER KALDEXCTL
#       promtool check metrics finds nothing in the exporter's /metrics
#   exporter_with_prometheus.sh prometheus VELMOND_SIM KALDEX_EXPORTER KALDEXCTL
#       a real Prometheus server (its own data directory and configuration,
#       scrape interval 1 s, a loopback port of its own) scrapes the
#       exporter; its HTTP API must show every answering router up, the
#       silent one (--no-overview) down, a call made with kaldexctl while it
#       lasts, and the accounting of the routers in the credentials file
#
# Skipped (77) with the reason where the prometheus package is missing.
# Both bind UDP port 1532 (the simulator's routers, the exporter on
# 127.0.0.7, kaldexctl): run under the port's lock. Everything started here
# is stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mode=$1
sim=$(realpath "$2")
exporter=$(realpath "$3")
ctl=$(realpath "$4")

skip() {
    echo "SKIPPED: $*"
    exit 77
}
command -v promtool >/dev/null || skip "promtool is missing (Debian package prometheus)"
command -v curl >/dev/null || skip "curl is missing (Debian package curl)"
if [ "$mode" = prometheus ]; then
    command -v prometheus >/dev/null || skip "the Prometheus server is missing (Debian package prometheus)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kaldex-prometheus.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cd "$work"

fail() {
    echo "FAILED: $*"
    for log in sim.log exporter.log prometheus.log ctl.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -20 "$log"; }
    done
    exit 1
}

# Waits up to $1 tenths of a second for the command to succeed.
within() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    "$@" >/dev/null 2>&1
}

# ------------------------------------------------------------ the routers
"$sim" --state "$work/state" --broadcast 127.255.255.255 --no-overview 127.0.0.5 >sim.log 2>&1 &
pids+=($!)
within 100 grep -q 'velmond-sim: ready, 4 routers' sim.log || fail "velmond-sim did not start"

# ----------------------------------------------------------- the exporter
# Bremen by its password, Kiel (reserved for another workstation) by its
# hardware address; Hamburg stays free for kaldexctl.
printf '# test routers\n127.0.0.3 geheim\n00-80-12-4e-00-03 ""\n' >credentials
chmod 600 credentials
# Its own address, so that kaldexctl (on all addresses) gets its own answers.
"$exporter" --profile "$work/none.ini" --ip 127.0.0.7 --bind 127.0.0.7 --netmask 255.0.0.0 \
    --listen 127.0.0.1:0 --min-interval 0 --scrape-timeout 500ms \
    --accounting --credentials "$work/credentials" --accounting-interval 2s >exporter.log 2>&1 &
exporter_pid=$!
pids+=($exporter_pid)
within 100 grep -q 'Bereit: Metriken unter http://127.0.0.1:[0-9]*/metrics' exporter.log ||
    fail "kaldex-exporter did not start"
metrics=$(sed -n 's|.*Bereit: Metriken unter \(http://[0-9.:]*/metrics\).*|\1|p' exporter.log | head -1)
target=${metrics#http://}
target=${target%/metrics}

# ------------------------------------------------------- promtool metrics
scraped() { # the first scan has ended, and an accounting round
    curl -sf "$metrics" >scrape.txt &&
        grep -q '^kaldex_router_up{hardware="00-80-12-4e-00-01",address="127.0.0.2"} 1$' scrape.txt &&
        grep -q '^kaldex_accounting_calls_total{hardware="00-80-12-4e-00-02"' scrape.txt
}
within 300 scraped || fail "no scan in /metrics: $(cat scrape.txt 2>/dev/null)"
if ! promtool check metrics <scrape.txt >promtool.txt 2>&1; then
    cat scrape.txt
    fail "promtool check metrics: $(cat promtool.txt)"
fi
echo "ok      promtool check metrics finds nothing"

# A second one on this workstation finds the port taken.
taken_status=0
"$exporter" --profile "$work/none.ini" --ip 127.0.0.7 --bind 127.0.0.7 --netmask 255.0.0.0 \
    --listen 127.0.0.1:0 >taken.log 2>&1 || taken_status=$?
taken_message="kaldex-exporter: Der UDP-Port 1532 ist auf diesem Arbeitsplatz schon belegt, wohl von KALDEX oder \
kaldexctl. kaldex-exporter braucht den Port für sich allein: beenden Sie das andere Programm oder lassen Sie den \
Exporter auf einem anderen Rechner laufen."
[ "$taken_status" -eq 4 ] && [ "$(cat taken.log)" = "$taken_message" ] ||
    fail "a second exporter: status $taken_status, said: $(cat taken.log)"
echo "ok      a second exporter finds the port taken (exit status 4)"

stops_cleanly() { # SIGTERM ends the exporter with status 0 (and nothing from a sanitizer)
    local status=0
    kill -TERM "$exporter_pid"
    wait "$exporter_pid" || status=$?
    [ "$status" -eq 0 ] || fail "kaldex-exporter ended with status $status after SIGTERM"
    echo "ok      kaldex-exporter stops on SIGTERM"
}
if [ "$mode" = metrics ]; then
    stops_cleanly
    echo "3 passed, 0 failed"
    exit 0
fi

# -------------------------------------------------------------- Prometheus
port=""
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! ss -Htln "sport = :$candidate" | grep -q .; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || fail "no free TCP port on loopback"
cp "$here/../../resources/prometheus/kaldex-rules.yml" rules.yml
cat >prometheus.yml <<END
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - rules.yml
scrape_configs:
  - job_name: kaldex
    static_configs:
      - targets: ["$target"]
END
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$port" >prometheus.log 2>&1 &
pids+=($!)
api=http://127.0.0.1:$port
within 300 curl -sf "$api/-/ready" || fail "Prometheus did not start"

# The value of an instant query with one result ("" for none).
value() {
    promtool query instant "$api" "$1" 2>/dev/null | sed -n 's/.* => \([^ ]*\) @.*/\1/p' | head -1
}
expect() { # expect NAME QUERY VALUE TENTHS
    local name=$1 query=$2 want=$3 tenths=$4 got=""
    for _ in $(seq "$tenths"); do
        got=$(value "$query")
        [ "$got" = "$want" ] && { echo "ok      $name"; return 0; }
        sleep 0.1
    done
    fail "$name: $query is '$got', expected '$want'"
}

expect "the three routers that answer are up" 'sum(kaldex_router_up)' 3 300
expect "the router silent on overview queries is down" 'kaldex_router_up{address="127.0.0.5"}' 0 50
expect "every router is listed" 'count(kaldex_router_up)' 4 50
expect "Kiel is held by its workstation" 'kaldex_router_held{hardware="00-80-12-4e-00-03",holder="192.168.1.20"}' 1 50
expect "Hamburg's line" 'kaldex_router_info{hardware="00-80-12-4e-00-01",firmware="4.12",line_type="dial-up",d_channel="DSS1"}' 1 50
expect "no channel is connected" 'sum(kaldex_channel_connected)' 0 50
expect "Bremen's accounting, both targets both ways" 'count(kaldex_accounting_calls_total{hardware="00-80-12-4e-00-02"})' 4 50
expect "Kiel's accounting waits for the next round" 'kaldex_accounting_deferred{hardware="00-80-12-4e-00-03"}' 1 50
expect "no accounting failed" 'kaldex_accounting_errors_total' 0 10

ctl_run() {
    "$ctl" --ip 127.0.0.1 --netmask 255.0.0.0 --profile "$work/none.ini" --firmware-dir "$work" "$@" >>ctl.log 2>&1 ||
        fail "kaldexctl $*"
}
ctl_run connect 127.0.0.2 1
expect "the call shows on B1 with its partner" \
    'kaldex_channel_connected{hardware="00-80-12-4e-00-01",channel="1",partner="10.2.0.1"}' 1 300
expect "B1 is connected (state 3)" 'kaldex_channel_state{hardware="00-80-12-4e-00-01",channel="1"}' 3 50
ctl_run disconnect 127.0.0.2 1
expect "the call goes when it is hung up" 'sum(kaldex_channel_connected)' 0 300
expect "the exporter's scans did not fail" 'kaldex_overview_errors_total' 0 10

if grep -q 'Accounting von Router' exporter.log; then fail "accounting messages: $(grep Accounting exporter.log)"; fi
echo "ok      no accounting message"
stops_cleanly
echo "17 passed, 0 failed"
