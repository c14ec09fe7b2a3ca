#!/usr/bin/env bash
# The collection's modules compile, and ansible-doc reads each one's
# documentation, examples and return values. ansible-test's other sanity
# tests fetch their tools from the network; compile runs offline, so it runs
# here too where ansible-test works. Exit 77 (skipped) without ansible-doc.
#
#   check_collection.sh ANSIBLE_DIR
set -uo pipefail
root=$1
collection=$root/ansible_collections/kaldex/fleet
command -v ansible-doc >/dev/null || { echo "SKIPPED: ansible-doc (ansible-core) is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work ANSIBLE_COLLECTIONS_PATH=$root ANSIBLE_LOCAL_TEMP=$work/tmp PYTHONDONTWRITEBYTECODE=1
fail() { echo "FAILED: $*"; exit 1; }

modules=(kaldex_facts kaldex_backup kaldex_config kaldex_firmware)
for file in "$collection"/plugins/modules/*.py "$collection"/plugins/module_utils/*.py "$collection"/plugins/doc_fragments/*.py; do
    python3 -c 'import ast,sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])' "$file" || fail "$file does not compile"
done
listed=$(ansible-doc -l kaldex.fleet 2>"$work/err") || fail "ansible-doc -l: $(cat "$work/err")"
for m in "${modules[@]}"; do
    grep -q "^kaldex.fleet.$m " <<<"$listed" || fail "ansible-doc does not list $m: $listed"
    ansible-doc --json "kaldex.fleet.$m" >"$work/$m.json" 2>"$work/err" || fail "ansible-doc $m: $(cat "$work/err")"
    python3 - "$work/$m.json" "$m" <<'PY' || fail "documentation of $m"
import json, sys
doc = json.load(open(sys.argv[1]))["kaldex.fleet." + sys.argv[2]]
assert doc["doc"]["short_description"], "no short description"
assert doc["examples"].strip(), "no examples"
assert doc["return"], "no return values"
options = doc["doc"]["options"]
assert "kaldexctl" in options, "the shared options are missing"
PY
done
# Passwords are never logged: each module marks them no_log.
for m in kaldex_backup kaldex_config kaldex_firmware; do
    grep -q "PASSWORD_ARGS" "$collection/plugins/modules/$m.py" || fail "$m takes its passwords without no_log"
done
grep -q 'password=dict(type="str", no_log=True)' "$collection/plugins/module_utils/kaldexctl.py" || fail "password is not no_log"
grep -q 'credentials=dict(type="dict", no_log=True)' "$collection/plugins/module_utils/kaldexctl.py" || fail "credentials are not no_log"

if command -v ansible-test >/dev/null && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$collection" && ansible-test sanity --test compile --python "$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
        >"$work/sanity.log" 2>&1) || fail "ansible-test sanity compile: $(tail -n 20 "$work/sanity.log")"
    echo "ansible-test sanity --test compile: passed"
fi
echo "PASSED: ${#modules[@]} modules"
