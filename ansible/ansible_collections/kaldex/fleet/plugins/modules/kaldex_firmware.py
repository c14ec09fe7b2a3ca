#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kaldex_firmware
short_description: Load a firmware version into a VELMOND router
description:
  - Loads a firmware version from the firmware directory into a router (C(kaldexctl firmware)), after kaldexctl
    has saved the router's configuration; the router comes back with its settings and tables.
  - Does nothing when the router already runs that version.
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
  version:
    description:
      - The firmware version, such as C(4.12); the image C(fw_dss1.VERSION) or C(fw_1tr6.VERSION)
        of the firmware directory.
    type: str
    required: true
  line_type:
    description:
      - The line type to load with it (kaldexctl C(--line-type)); default the router's own.
    type: str
    choices: [1TR6, DSS1, FV64S, FVS01, FVS02]
notes:
  - Supports check mode; it then only tells whether the version differs.
"""

EXAMPLES = r"""
- name: Every branch router on 4.12
  kaldex.fleet.kaldex_firmware:
    router: "{{ item.address }}"
    version: "4.12"
    firmware_dir: /srv/velmond/firmware
    password: "{{ vault_router_password }}"
  loop: "{{ kaldex_routers }}"
"""

RETURN = r"""
before:
  description: The version the router ran before.
  returned: always
  type: str
after:
  description: The version it runs now (the asked one in check mode).
  returned: always
  type: str
backup:
  description: The configuration file kaldexctl saved before the download.
  returned: when the firmware was loaded
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kaldex.fleet.plugins.module_utils.kaldexctl import (
    COMMON_ARGS, PASSWORD_ARGS, Kaldexctl)


def _running_version(tool, router):
    _, overview, _ = tool.run(["overview"])
    wanted = router.lower().replace(":", "-")
    for r in overview or []:
        if not r.get("answered"):
            continue
        if r.get("address") == router or (r.get("hardware") or "").lower().replace(":", "-") == wanted:
            return r.get("firmware")
    tool.module.fail_json(msg="Der Router '%s' wurde nicht gefunden." % router)


def main():
    spec = dict(COMMON_ARGS)
    spec.update(PASSWORD_ARGS)
    spec.update(router=dict(type="str", required=True), version=dict(type="str", required=True),
                line_type=dict(type="str", choices=["1TR6", "DSS1", "FV64S", "FVS01", "FVS02"]))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    tool = Kaldexctl(module)
    router = module.params["router"]
    version = module.params["version"]
    before = _running_version(tool, router)
    if before == version:
        module.exit_json(changed=False, before=before, after=before)
    if module.check_mode:
        module.exit_json(changed=True, before=before, after=version)
    args = ["firmware", router, "--version", version]
    if module.params["line_type"]:
        args += ["--line-type", module.params["line_type"]]
    _, done, _ = tool.run(args, passwords=True)
    done = done or {}
    module.exit_json(changed=True, before=before, after=done.get("firmware", version), backup=done.get("backup"))


if __name__ == "__main__":
    main()
