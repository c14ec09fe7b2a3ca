#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kaldex_config
short_description: Bring a VELMOND router's configuration to a desired configuration file
description:
  - Compares a router's connection targets, routes and filters with a configuration text file
    (C(kaldexctl diff)) and writes what differs (C(kaldexctl restore)).
  - Reports C(changed) only when the router differed.
version_added: "0.1.0"
author: KALDEX developers
extends_documentation_fragment:
  - kaldex.fleet.kaldexctl
  - kaldex.fleet.kaldexctl.PASSWORDS
options:
  router:
    description:
      - The router, by address or hardware address.
    type: str
    required: true
  src:
    description:
      - The desired configuration file on the managed host.
      - Exactly one of C(src), C(content) and C(rev) is required.
    type: path
  content:
    description:
      - The desired configuration file's text.
    type: str
  rev:
    description:
      - A version of this router's configuration in the history repository C(history), as git names it
        (a commit id, a tag, C(HEAD~3)); rolls the router back to it.
    type: str
  history:
    description:
      - The history repository on the managed host that C(rev) refers to.
    type: path
notes:
  - Supports check mode (nothing is written; the difference is reported) and diff mode (the difference per table).
"""

EXAMPLES = r"""
- name: Roll the branch router back to the configuration before the last change
  kaldex.fleet.kaldex_config:
    router: 192.168.10.1
    history: /var/lib/kaldex/history
    rev: HEAD~1
    password: "{{ vault_router_password }}"

- name: The branch router's targets, routes and filters
  kaldex.fleet.kaldex_config:
    router: 192.168.10.1
    content: "{{ lookup('ansible.builtin.template', 'branch.cfg.j2') }}"
    password: "{{ vault_router_password }}"
"""

RETURN = r"""
differences:
  description: Per table the number of entries added, changed and deleted.
  returned: always
  type: dict
  sample: {"targets": {"added": 1, "changed": 0, "deleted": 0}}
written:
  description: Entries written to the router; 0 in check mode and when nothing differed.
  returned: always
  type: int
"""

import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kaldex.fleet.plugins.module_utils.kaldexctl import (
    COMMON_ARGS, EXIT_DIFFERENT, EXIT_OK, PASSWORD_ARGS, Kaldexctl, change_counts, diff_text)


def main():
    spec = dict(COMMON_ARGS)
    spec.update(PASSWORD_ARGS)
    spec.update(router=dict(type="str", required=True), src=dict(type="path"), content=dict(type="str"),
                rev=dict(type="str"), history=dict(type="path"))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True,
                           mutually_exclusive=[("src", "content", "rev")], required_one_of=[("src", "content", "rev")],
                           required_by=dict(rev="history"))
    tool = Kaldexctl(module)
    router = module.params["router"]
    if module.params["rev"] is not None:
        source = ["--history", module.params["history"], "--rev", module.params["rev"]]
    else:
        path = module.params["src"]
        if path is None:
            fd, path = tempfile.mkstemp(prefix="kaldex-", suffix=".cfg", dir=module.tmpdir)
            with os.fdopen(fd, "wb") as f:
                f.write(module.params["content"].encode("utf-8"))
        source = [path]

    rc, changes, _ = tool.run(["diff", router] + source, expect=(EXIT_OK, EXIT_DIFFERENT), passwords=True)
    changed = rc == EXIT_DIFFERENT
    result = dict(changed=changed, differences=change_counts(changes), written=0)
    if module._diff and changed:
        result["diff"] = diff_text(changes)
    if changed and not module.check_mode:
        _, done, _ = tool.run(["restore", router] + source, passwords=True)
        result["written"] = int((done or {}).get("written", 0))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
