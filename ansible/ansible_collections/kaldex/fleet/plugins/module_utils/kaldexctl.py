# -*- coding: utf-8 -*-
# Runs kaldexctl on the managed host. kaldexctl owns every router operation;
# the modules only choose the verb and read its JSON.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile

# kaldexctl's exit statuses (its man page).
EXIT_OK = 0
EXIT_DIFFERENT = 1

COMMON_ARGS = dict(
    kaldexctl=dict(type="path", default="kaldexctl"),
    profile=dict(type="path"),
    ip=dict(type="str"),
    netmask=dict(type="str"),
    firmware_dir=dict(type="path"),
)

PASSWORD_ARGS = dict(
    password=dict(type="str", no_log=True),
    credentials=dict(type="dict", no_log=True),
)


def _quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Kaldexctl(object):
    def __init__(self, module):
        self.module = module
        self._credentials_file = None

    def _global_options(self):
        p = self.module.params
        options = []
        for key, flag in (("profile", "--profile"), ("ip", "--ip"), ("netmask", "--netmask"),
                          ("firmware_dir", "--firmware-dir")):
            if p.get(key):
                options += [flag, p[key]]
        return options

    def _credentials(self):
        credentials = self.module.params.get("credentials")
        if not credentials:
            return []
        if self._credentials_file is None:
            fd, path = tempfile.mkstemp(prefix="kaldex-credentials-", dir=self.module.tmpdir)
            with os.fdopen(fd, "w") as f:
                for router, password in credentials.items():
                    f.write("%s %s\n" % (router, _quote(str(password))))
            os.chmod(path, 0o600)
            self._credentials_file = path
        return ["--credentials", self._credentials_file]

    def run(self, verb_and_args, expect=(EXIT_OK,), passwords=False):
        """Runs one verb with --json; returns (status, data, stderr)."""
        p = self.module.params
        args = [p["kaldexctl"], "--json"] + self._global_options()
        environ = {}
        if passwords:
            args += self._credentials()
            if p.get("password") is not None:
                environ["KALDEX_PASSWORD"] = p["password"]
        args += list(verb_and_args)
        rc, out, err = self.module.run_command(args, environ_update=environ, check_rc=False)
        if rc not in expect:
            self.module.fail_json(msg="kaldexctl %s: %s" % (verb_and_args[0], err.strip() or "exit %d" % rc),
                                  rc=rc, stderr=err, stdout=out, cmd=" ".join(a for a in args))
        data = None
        if out.strip():
            try:
                data = json.loads(out)
            except ValueError as e:
                self.module.fail_json(msg="kaldexctl %s: no JSON (%s)" % (verb_and_args[0], e), stdout=out, stderr=err)
        return rc, data, err


def diff_text(changes):
    """kaldexctl's per-table difference as before/after texts, one table each."""
    diffs = []
    for table in ("targets", "routes", "filters"):
        entries = (changes or {}).get(table) or []
        if not entries:
            continue
        before = []
        after = []
        for c in entries:
            if c.get("before") is not None:
                before.append("%d: %s" % (c["position"], c["before"]))
            if c.get("after") is not None:
                after.append("%d: %s" % (c["position"], c["after"]))
        diffs.append(dict(before_header=table, after_header=table,
                          before="\n".join(before) + ("\n" if before else ""),
                          after="\n".join(after) + ("\n" if after else "")))
    return diffs


def change_counts(changes):
    counts = {}
    for table in ("targets", "routes", "filters"):
        entries = (changes or {}).get(table) or []
        counts[table] = dict(added=0, changed=0, deleted=0)
        for c in entries:
            counts[table][c["change"]] = counts[table].get(c["change"], 0) + 1
    return counts
