#!/usr/bin/env bash
# Two sites driven together by Ansible. Each site is a network namespace
# with its own LAN (velmond-sim's demo routers on the namespace's loopback),
# its own kaldexctl and an sshd of its own on its end of a veth pair; the
# control namespace holds the other ends and runs ansible-playbook with a key
# made here. The playbook gathers facts, backs every router up into the
# site's history, changes one router's configuration on site A (check mode
# first: nothing written, the difference reported), runs again with nothing
# left to change, and rolls the router back from its history. Nothing leaves
# the namespaces; all is removed at the end. Exit 77 (skipped) without root,
# namespaces, sshd or ansible-playbook.
#
#   ansible_sites.sh VELMOND_SIM KALDEXCTL COLLECTIONS_DIR
#
#   KALDEX_KEEP=1   keep the work directory
set -uo pipefail

sim=$(realpath "$1")
ctl=$(realpath "$2")
collections=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
tag=$$
ns_ctl=kaldex-ctl-$tag
sites=(a b)
declare -A ns net
ns[a]=kaldex-site-a-$tag
ns[b]=kaldex-site-b-$tag
net[a]=10.213.80
net[b]=10.213.81
work=$(mktemp -d)
export HOME=$work/control XDG_CONFIG_HOME=$work/control/.config XDG_DATA_HOME=$work/control/.local/share
export XDG_CACHE_HOME=$work/control/.cache
mkdir -p "$HOME"
pids=()

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}
cleanup() {
    local p s
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    for s in "${sites[@]}"; do ip netns del "${ns[$s]}" 2>/dev/null; done
    ip netns del "$ns_ctl" 2>/dev/null
    [ -n "${KALDEX_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip(8) from iproute2 is not installed"
[ -x /usr/sbin/sshd ] || skip "sshd (openssh-server) is not installed"
command -v ansible-playbook >/dev/null || skip "ansible-playbook (ansible-core) is not installed"
command -v ssh-keygen >/dev/null || skip "ssh-keygen is not installed"
ip netns add "$ns_ctl" 2>"$work/err" || skip "cannot create a network namespace: $(cat "$work/err")"
ip netns exec "$ns_ctl" true 2>"$work/err" || skip "cannot enter a network namespace: $(cat "$work/err")"
ip -n "$ns_ctl" link set lo up

ssh-keygen -q -t ed25519 -N "" -f "$work/control_key" || fail "control key"
mkdir -p /run/sshd
for s in "${sites[@]}"; do
    home=$work/site-$s
    mkdir -p "$home/ssh" "$home/state"
    ip netns add "${ns[$s]}" || fail "namespace of site $s"
    ip link add "kxc$s$tag" type veth peer name "kxs$s$tag" 2>"$work/err" || skip "cannot create a veth pair: $(cat "$work/err")"
    ip link set "kxc$s$tag" netns "$ns_ctl" && ip link set "kxs$s$tag" netns "${ns[$s]}" || fail "veth of site $s"
    ip -n "$ns_ctl" addr add "${net[$s]}.1/24" dev "kxc$s$tag" || fail "control address for site $s"
    ip -n "${ns[$s]}" addr add "${net[$s]}.2/24" dev "kxs$s$tag" || fail "address of site $s"
    ip -n "${ns[$s]}" link set lo up
    ip -n "$ns_ctl" link set "kxc$s$tag" up && ip -n "${ns[$s]}" link set "kxs$s$tag" up || fail "links of site $s"

    # The site's routers on its own loopback.
    ip netns exec "${ns[$s]}" "$sim" --state "$home/state" >"$home/sim.out" 2>&1 &
    pids+=($!)

    # Its sshd, on the veth address only, knowing the control key alone.
    ssh-keygen -q -t ed25519 -N "" -f "$home/ssh/host_key" || fail "host key of site $s"
    cp "$work/control_key.pub" "$home/ssh/authorized_keys"
    chmod 600 "$home/ssh/authorized_keys"
    cat >"$home/ssh/sshd_config" <<CONF
ListenAddress ${net[$s]}.2
Port 22
HostKey $home/ssh/host_key
AuthorizedKeysFile $home/ssh/authorized_keys
PidFile $home/ssh/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AcceptEnv LANG LC_*
Subsystem sftp internal-sftp
CONF
    ip netns exec "${ns[$s]}" /usr/sbin/sshd -D -e -f "$home/ssh/sshd_config" >"$home/sshd.log" 2>&1 &
    pids+=($!)
    : >"$home/none.ini"
done
for s in "${sites[@]}"; do
    for _ in $(seq 50); do
        ip netns exec "${ns[$s]}" ss -Hltn "sport = :22" | grep -q . &&
            ip netns exec "${ns[$s]}" ss -Hlun "sport = :1532" | grep -q . && break
        sleep 0.1
    done
    ip netns exec "${ns[$s]}" ss -Hltn "sport = :22" | grep -q . || fail "sshd of site $s: $(cat "$work/site-$s/sshd.log")"
    ip netns exec "${ns[$s]}" ss -Hlun "sport = :1532" | grep -q . || fail "velmond-sim of site $s: $(cat "$work/site-$s/sim.out")"
done

cat >"$work/inventory.yml" <<INV
sites:
  children:
    site_a:
      hosts:
        a: {ansible_host: ${net[a]}.2, site_home: $work/site-a}
    site_b:
      hosts:
        b: {ansible_host: ${net[b]}.2, site_home: $work/site-b}
  vars:
    ansible_user: root
    ansible_python_interpreter: /usr/bin/python3
    ansible_ssh_private_key_file: $work/control_key
    ansible_ssh_common_args: -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ControlMaster=no
    kaldexctl_path: $ctl
    router_passwords: {"127.0.0.3": geheim}
    # Kiel is reserved for another workstation.
    backed_up: [127.0.0.2, 127.0.0.3, 127.0.0.5]
    site_environment:
      HOME: "{{ site_home }}"
      XDG_CONFIG_HOME: "{{ site_home }}/.config"
      XDG_DATA_HOME: "{{ site_home }}/.local/share"
      LANG: C.UTF-8
INV
export ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_NOCOLOR=1
export ANSIBLE_LOCAL_TEMP=$work/control/.ansible/tmp ANSIBLE_REMOTE_TEMP=/tmp/.ansible-kaldex-$tag
export ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORKS=5 ANSIBLE_STDOUT_CALLBACK=default

# playbook LOG ARGS...: ansible-playbook in the control namespace.
playbook() {
    local log=$1
    shift
    ip netns exec "$ns_ctl" timeout 600 ansible-playbook -i "$work/inventory.yml" "$@" >"$work/$log" 2>&1
}
# recap LOG HOST: that host's line of the PLAY RECAP.
recap() { grep -E "^$2 +:" "$work/$1"; }
# site_ctl SITE ARGS...: kaldexctl on a site, as the modules run it.
site_ctl() {
    local s=$1
    shift
    ip netns exec "${ns[$s]}" env HOME="$work/site-$s" XDG_CONFIG_HOME="$work/site-$s/.config" \
        XDG_DATA_HOME="$work/site-$s/.local/share" KALDEX_PASSWORD= timeout 120 \
        "$ctl" --profile "$work/site-$s/none.ini" --ip 127.0.0.1 --netmask 255.0.0.0 "$@"
}

# The Hamburg router's configuration with one route's gateway changed.
site_ctl a show 127.0.0.2 >"$work/hamburg-before.cfg" || fail "show before: exit $?"
sed 's/10\.3\.0\.1\b/10.3.0.9/' "$work/hamburg-before.cfg" >"$work/hamburg-desired.cfg"
cmp -s "$work/hamburg-before.cfg" "$work/hamburg-desired.cfg" && fail "the edit changed nothing"

# 1. First run, check mode: nothing written, the difference reported.
playbook check.log "$here/ansible/site.yml" --check --diff -e "desired_cfg=$work/hamburg-desired.cfg" ||
    fail "check run: $(tail -n 40 "$work/check.log")"
site_ctl a show 127.0.0.2 >"$work/hamburg-checked.cfg" || fail "show after check: exit $?"
cmp -s "$work/hamburg-before.cfg" "$work/hamburg-checked.cfg" || fail "check mode wrote to the router"
grep -q "10.3.0.9" "$work/check.log" || fail "check mode showed no difference: $(cat "$work/check.log")"
for s in "${sites[@]}"; do
    [ -e "$work/site-$s/history" ] && fail "check mode created site $s's history"
done
echo "check mode: difference reported, nothing written"

# 2. For real, both sites in parallel.
playbook run1.log "$here/ansible/site.yml" -e "desired_cfg=$work/hamburg-desired.cfg" ||
    fail "first run: $(tail -n 40 "$work/run1.log")"
recap run1.log a | grep -q "changed=[1-9]" || fail "first run changed nothing on site a: $(recap run1.log a)"
recap run1.log b | grep -q "failed=0" || fail "site b: $(recap run1.log b)"
site_ctl a show 127.0.0.2 >"$work/hamburg-after.cfg" || fail "show after the change: exit $?"
cmp -s "$work/hamburg-desired.cfg" "$work/hamburg-after.cfg" ||
    fail "site a's router holds something else: $(diff "$work/hamburg-desired.cfg" "$work/hamburg-after.cfg")"
for s in "${sites[@]}"; do
    n=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/site-$s/facts.json") ||
        fail "facts of site $s"
    [ "$n" -eq 4 ] || fail "site $s: $n routers in the facts, not 4"
    site_ctl "$s" --json log 127.0.0.2 --history "$work/site-$s/history" >"$work/log-$s.json" ||
        fail "log on site $s: exit $?"
done
echo "first run: $(recap run1.log a); $(recap run1.log b)"

# 3. Again: nothing left to change anywhere.
playbook run2.log "$here/ansible/site.yml" -e "desired_cfg=$work/hamburg-desired.cfg" ||
    fail "second run: $(tail -n 40 "$work/run2.log")"
for s in "${sites[@]}"; do
    recap run2.log "$s" | grep -q "changed=0 .*failed=0" || fail "second run, site $s: $(recap run2.log "$s")"
done
echo "second run: $(recap run2.log a); $(recap run2.log b)"

# 4. Rollback from the history: the commit before the change.
rev=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[1]["commit"])' "$work/log-a.json") ||
    fail "no earlier version in site a's log: $(cat "$work/log-a.json")"
playbook rollback.log "$here/ansible/rollback.yml" -e "rollback_rev=$rev" ||
    fail "rollback: $(tail -n 40 "$work/rollback.log")"
recap rollback.log a | grep -q "changed=1" || fail "rollback changed nothing: $(recap rollback.log a)"
site_ctl a show 127.0.0.2 >"$work/hamburg-rolled-back.cfg" || fail "show after the rollback: exit $?"
cmp -s "$work/hamburg-before.cfg" "$work/hamburg-rolled-back.cfg" ||
    fail "the rollback did not restore: $(diff "$work/hamburg-before.cfg" "$work/hamburg-rolled-back.cfg")"
echo "rollback: the router reads back as before the change"
echo "PASSED"
