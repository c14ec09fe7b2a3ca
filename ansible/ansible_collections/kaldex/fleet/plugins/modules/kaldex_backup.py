#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kaldex_backup
short_description: Back up VELMOND routers into a configuration history
description:
  - Reads the configuration of routers on the managed host's LAN and records it in a git repository on that host
    (C(kaldexctl backup --history)), one commit per router whose configuration changed.
  - Reports C(changed) only when a commit was made.
version_added: "0.1.0"
author: KALDEX developers
extends_documentation_fragment:
  - kaldex.fleet.kaldexctl
  - kaldex.fleet.kaldexctl.PASSWORDS
options:
  history:
    description:
      - The history repository on the managed host; created on first use.
    type: path
    required: true
  routers:
    description:
      - Routers by address or hardware address. Empty means every router the scan finds.
    type: list
    elements: str
    default: []
notes:
  - Supports check mode; it then reports which routers would get a commit and writes nothing.
"""

EXAMPLES = r"""
- name: Back up every router of the site
  kaldex.fleet.kaldex_backup:
    history: /var/lib/kaldex/history
    password: "{{ vault_router_password }}"

- name: Back up two routers with their own passwords
  kaldex.fleet.kaldex_backup:
    history: /var/lib/kaldex/history
    routers: [192.168.10.1, 192.168.10.2]
    credentials:
      192.168.10.1: "{{ vault_pw_a }}"
      192.168.10.2: "{{ vault_pw_b }}"
"""

RETURN = r"""
routers:
  description: One entry per router backed up, as kaldexctl reports it.
  returned: always
  type: list
  elements: dict
  contains:
    hardware:
      description: The hardware address.
      type: str
    address:
      description: The address.
      type: str
    result:
      description: C(new), C(changed) or C(unchanged).
      type: str
    commit:
      description: The commit made for it, or null.
      type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kaldex.fleet.plugins.module_utils.kaldexctl import (
    COMMON_ARGS, PASSWORD_ARGS, Kaldexctl)


def main():
    spec = dict(COMMON_ARGS)
    spec.update(PASSWORD_ARGS)
    spec.update(history=dict(type="path", required=True), routers=dict(type="list", elements="str", default=[]))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    tool = Kaldexctl(module)
    args = ["backup"] + (module.params["routers"] or ["--all"]) + ["--history", module.params["history"]]
    if module.check_mode:
        args.append("--dry-run")
    _, report, _ = tool.run(args, passwords=True)
    report = report or []
    if module.check_mode:
        changed = any(r.get("result") != "unchanged" for r in report)
    else:
        changed = any(r.get("commit") for r in report)
    module.exit_json(changed=changed, routers=report)


if __name__ == "__main__":
    main()
