#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ from the repository's own
examples: the golden configuration file, the demo's kaldex.pro and profile,
the demo routers' state, and datagrams laid out as the router and the tool
send them. Run it again after a wire layout changes."""

import json
import os
import shutil
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def frame(command, sequence=0, payload=b""):
    return be16(command) + be16(sequence) + payload


def text(s, width):
    b = s.encode("latin-1")[:width]
    return b + b"\0" * (width - len(b))


def ip(s):
    a, b, c, d = (int(x) for x in s.split("."))
    return bytes([a, b, c, d])


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def target_entry(host="10.2.0.1", phone="0421556677"):
    # partner, phone, layer 2 (type, block, addresses, modulo, window),
    # layer 3 type and block, timeout, flags, two 40-byte passwords
    entry = ip(host) + text(phone, 20)
    entry += bytes([1]) + be16(1500) + bytes([3, 1, 8, 7])
    entry += bytes([1]) + bytes(13) + be16(70) + bytes([0, 0, 0])
    entry += text("user\0secret", 40) + text("", 40)
    return entry[:130] + bytes(max(0, 130 - len(entry)))


ROUTE = ip("255.255.255.0") + ip("192.168.7.0") + ip("10.2.0.1")
FILTER = ip("255.255.255.0") + ip("192.168.1.0") + ip("0.0.0.0") + ip("0.0.0.0") + bytes([6, 1]) + be16(23) + bytes(4)


# --- the tool's protocol: state byte, three counts, steps ----------------------
STATES = ["idle", "scanning", "overview", "opening", "challenge", "logged-in", "reading",
          "writing", "settings", "password", "accounting", "status", "loader-start",
          "downloading", "await-restart", "await-loader"]


def step(datagram, sender=0, ticks=0):
    control = sender & 0x03
    if ticks:
        control |= 0x04 | (ticks << 4)
    return bytes([control, len(datagram)]) + datagram


def protocol_seed(state, steps, counts=(1, 1, 1)):
    return bytes([STATES.index(state)] + list(counts)) + b"".join(steps)


HW = bytes([0x00, 0x20, 0xAF, 0x12, 0x34, 0x56])
SCAN_REPLY = frame(0x3031, 0, be16(0) + HW + ip("10.0.0.2") + be32(0))
ACCEPTED = frame(0x3001, 5, be16(0) + be16(1) + be16(1) + be16(1) + ip("255.255.255.0") + text("0301234567", 20))
OVERVIEW = frame(0x3032, 0, bytes(64))


def entry_data(table, index, entry=b""):
    return frame(0x3011, 9, be16(0) + bytes([table]) + be16(index) + entry)


def generate_protocol():
    seeds = {
        "scan-reply": protocol_seed("scanning", [step(SCAN_REPLY), step(SCAN_REPLY, 2)]),
        "overview-reply": protocol_seed("overview", [step(OVERVIEW), step(b"", ticks=3)]),
        "open-accepted": protocol_seed("opening", [step(ACCEPTED)]),
        "open-refused": protocol_seed("opening", [step(frame(0x3003, 5, be16(0) + be16(4) + ip("10.0.0.77")))]),
        "challenge": protocol_seed("opening", [step(frame(0x1004, 6, be16(0x4711)))]),
        "challenge-accepted": protocol_seed("challenge", [bytes([0xFF, 3]), step(ACCEPTED)]),
        "read-tables": protocol_seed("reading", [
            step(entry_data(0xFF, 0, target_entry())),
            step(entry_data(0xF0, 0, ROUTE)),
            step(entry_data(0x0F, 0, FILTER))]),
        "read-repeat": protocol_seed("reading", [
            step(entry_data(0xFF, 0, target_entry())), step(entry_data(0xFF, 0, target_entry()))]),
        "write-results": protocol_seed("writing", [
            step(frame(0x3017, 10, be16(0) + bytes([0xFF]) + be16(0) + be16(0)))]),
        "settings-result": protocol_seed("settings", [step(frame(0x3018, 11, be16(0) + be16(0)))]),
        "password-result": protocol_seed("password", [step(frame(0x3005, 11, be16(0) + be16(3)))]),
        "accounting": protocol_seed("accounting", [
            step(frame(0x3012, 12, be16(0) + be16(0) + bytes(28)))]),
        "status-report": protocol_seed("status", [step(frame(0x0F01, 0, bytes(86)))]),
        "router-close": protocol_seed("logged-in", [step(frame(0x1003, 0, be16(1)))]),
        "loader-ready": protocol_seed("loader-start", [step(frame(0x0011, 1, ip("192.168.1.254")), 3)]),
        "block-acks": protocol_seed("downloading", [step(frame(0xFF00, 0, be16(1)), 3),
                                                    step(frame(0xFF00, 0, be16(2)), 3)]),
        "announcement": protocol_seed("await-restart", [
            step(frame(0x3031, 0, be16(0) + HW + ip("192.168.1.254") + be32(0)), 3)]),
        "loader-found": protocol_seed("await-loader", [
            step(b"", ticks=5), step(frame(0x3031, 0, be16(0) + HW + ip("0.0.0.0") + be32(0)), 3)]),
        "time-out": protocol_seed("reading", [step(b"", ticks=12)]),
    }
    for name, data in seeds.items():
        write("protocol_datagram", name, data)


# --- the simulated router: router byte, steps ----------------------------------
def sim_step(datagram, other=False, broadcast=False, quarters=0):
    control = (1 if other else 0) | (2 if broadcast else 0)
    if quarters:
        control |= 0x04 | (quarters << 4)
    return bytes([control, len(datagram)]) + datagram


def generate_sim():
    hw = bytes([0x00, 0x80, 0x12, 0x4E, 0x00, 0x01])
    login = sim_step(frame(0x1001, 1))
    seeds = {
        "scan": bytes([0]) + sim_step(frame(0xF031), broadcast=True) + sim_step(frame(0xF032), broadcast=True),
        "read": bytes([0]) + login + b"".join(
            sim_step(frame(0x1011, 2 + i, bytes([t]) + be16(0))) for i, t in enumerate((0xFF, 0xF0, 0x0F))),
        "write": bytes([0]) + login + sim_step(frame(0x1017, 2, bytes([0xF0]) + be16(1) + ROUTE))
                 + sim_step(frame(0x1003)),
        "settings": bytes([0]) + login + sim_step(frame(0x1018, 2, ip("127.0.0.9") + ip("255.0.0.0")
                                                        + text("0301234567", 20) + bytes([1])))
                    + sim_step(frame(0x1003)),
        "password": bytes([1]) + login + sim_step(frame(0x3004, 2, bytes(12))),
        "status": bytes([0]) + login + sim_step(frame(0x1015, 2)) + sim_step(frame(0x1013, 3, bytes([0]) + be16(0)))
                  + sim_step(b"", quarters=15) + sim_step(frame(0x1012, 4, bytes([0]) + be16(0))),
        "held": bytes([0]) + login + sim_step(frame(0x1001, 1), other=True),
        "reset": bytes([0]) + login + sim_step(frame(0x0004)) + sim_step(b"", quarters=15)
                 + sim_step(frame(0x0001, 0, hw + ip("127.0.0.2")), broadcast=True)
                 + sim_step(frame(0x0002, 1, be32(0) + bytes(100))),
        "loader": bytes([4]) + sim_step(frame(0x0001, 0, hw + ip("127.0.0.2")), broadcast=True)
                  + sim_step(frame(0x0002, 1, be32(0) + bytes(200))) + sim_step(frame(0x0003)),
        "leased": bytes([3]) + login + sim_step(frame(0x1011, 2, bytes([0xFF]) + be16(0))),
    }
    for name, data in seeds.items():
        write("sim_datagram", name, data)


def generate_files():
    shutil.copy(os.path.join(ROOT, "tests", "data", "writer_golden.cfg"),
                os.path.join(CORPUS, "config_file", "writer_golden.cfg"))
    write("definitions_file", "demo.pro",
          b"# Protocol definitions of the demo: two X.75 variants besides the built-ins.\n"
          b"2:x75long  base=x75 blocksize=2048 modulo=128 windowsize=64\n"
          b"2:x75short base=x75 blocksize=512\n")
    write("profile_settings", "demo.ini",
          b"[Settings]\nIpAddress=127.0.0.1\nNetMask=255.0.0.0\nNameResolve=0\nFirmwarePath=/tmp/fw\n")
    write("profile_settings", "repairs.ini", b"[Settings]\nIpAddress=\nNetMask=255.255.255.255\nNameResolve=2\n")
    write("credentials_file", "example",
          b"# router            password\n00-80-12-4e-00-01   geheim\n"
          b"00:80:12:4E:00:02   \"a \\\"b\\\" #c\"   # quoted\n192.168.1.7         \"\"\n")
    with open(os.path.join(ROOT, "tests", "data", "sim_routers_golden.json")) as f:
        golden = json.load(f)
    for i, router in enumerate(golden["demo"]):
        write("sim_state_file", "router-%d.json" % (i + 1), json.dumps(router, indent=2).encode() + b"\n")
    # A router that keeps several replies outstanding.
    several = dict(golden["demo"][0], outstanding=8)
    write("sim_state_file", "outstanding.json", json.dumps(several, indent=2).encode() + b"\n")
    # Area paragraph (the made image's), flags, then a target, a route and a filter entry.
    entries = target_entry() + ROUTE + FILTER
    write("firmware_image", "records", bytes([0x00, 0xDC, 0x55]) + entries)
    write("firmware_image", "short-image", bytes([0x00, 0xDC, 0x01]))
    write("firmware_image", "bad-pointer", bytes([0xFF, 0xFF, 0x04]) + entries)


if __name__ == "__main__":
    os.makedirs(os.path.join(CORPUS, "config_file"), exist_ok=True)
    generate_protocol()
    generate_sim()
    generate_files()
