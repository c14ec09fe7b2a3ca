#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kaldex_facts
short_description: The VELMOND routers on the managed host's LAN
description:
  - Scans the managed host's LAN with C(kaldexctl scan) and C(kaldexctl overview), without logging in to any router.
  - Sets the fact C(kaldex_routers), one entry per router that answered.
version_added: "0.1.0"
author: KALDEX developers
extends_documentation_fragment:
  - kaldex.fleet.kaldexctl
notes:
  - Needs kaldexctl on the managed host and UDP port 1532 free there (no KALDEX window open).
  - Supports check mode; it never changes anything.
"""

EXAMPLES = r"""
- name: Find the routers of every site
  kaldex.fleet.kaldex_facts:

- name: Show them
  ansible.builtin.debug:
    var: kaldex_routers
"""

RETURN = r"""
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    kaldex_routers:
      description: One entry per router on the LAN.
      type: list
      elements: dict
      contains:
        address:
          description: The router's address; null for a router in its loader.
          type: str
        hardware:
          description: Its hardware address.
          type: str
        firmware:
          description: Its firmware version; null when it did not answer the overview.
          type: str
        holder:
          description: The workstation it is reserved for, or null.
          type: str
        mode:
          description: C(normal), or C(loader) while it waits in its loader for firmware.
          type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kaldex.fleet.plugins.module_utils.kaldexctl import COMMON_ARGS, Kaldexctl


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGS), supports_check_mode=True)
    tool = Kaldexctl(module)
    _, scanned, _ = tool.run(["scan"])
    _, overview, _ = tool.run(["overview"])
    firmware = {}
    for r in overview or []:
        if r.get("answered"):
            firmware[r.get("hardware")] = r.get("firmware")
    routers = []
    for r in scanned or []:
        routers.append(dict(address=r.get("address"), hardware=r.get("hardware"),
                            firmware=firmware.get(r.get("hardware")), holder=r.get("holder"),
                            mode=r.get("mode", "normal")))
    module.exit_json(changed=False, ansible_facts=dict(kaldex_routers=routers))


if __name__ == "__main__":
    main()
