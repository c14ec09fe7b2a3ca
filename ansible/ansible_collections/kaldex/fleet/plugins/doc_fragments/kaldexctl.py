# -*- coding: utf-8 -*-
# Options every module passes on to kaldexctl.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  kaldexctl:
    description:
      - Path of the kaldexctl program on the managed host.
    type: path
    default: kaldexctl
  profile:
    description:
      - The profile kaldexctl reads (its C(--profile)); default the user's C(kaldex.ini).
    type: path
  ip:
    description:
      - The managed host's address on the routers' LAN (kaldexctl C(--ip)).
    type: str
  netmask:
    description:
      - The LAN's netmask (kaldexctl C(--netmask)).
    type: str
  firmware_dir:
    description:
      - The firmware directory with C(kaldex.pro) (kaldexctl C(--firmware-dir)).
    type: path
"""

    PASSWORDS = r"""
options:
  password:
    description:
      - The log-in password of the routers this task names.
      - Passed to kaldexctl through its environment, never on a command line.
    type: str
  credentials:
    description:
      - Passwords per router, keyed by address or hardware address; they win over C(password).
      - Written to a private temporary file (mode 0600) for kaldexctl C(--credentials) and removed afterwards.
    type: dict
"""
