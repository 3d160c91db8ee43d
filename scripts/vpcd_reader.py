#!/usr/bin/env python3
"""A reader configuration for a pcscd of our own (`pcscd -c FOLDER`): the
system's vpcd entry with its two ports moved where no other socket of the
machine can stand.

vpcd listens on its ports (35963 and 35964 by default) only when pcscd
starts. Those ports lie inside the kernel's range for sockets' own ports, so
any connection on the machine, or one that closed within the last minute and
waits out TIME_WAIT, may hold one of them; vpcd's bind then fails, and pcscd
runs with no reader at all. Ports just below that range are never handed out
by the kernel, so a free pair there stays free.

    vpcd_reader.py FOLDER    writes FOLDER/vpcd and prints its first port
"""

import errno
import os
import socket
import sys

SYSTEM_ENTRY = "/etc/reader.conf.d/vpcd"
DEFAULT_PORT = 35963  # vpcd's first reader; the second is one up
PAIRS_TRIED = 64


def ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(field) for field in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999  # the kernel's default


def free(port):
    """Whether vpcd could listen on port, on every interface, as it does."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("0.0.0.0", port))
            return True
        except OSError as error:
            if error.errno in (errno.EADDRINUSE, errno.EACCES):
                return False
            raise


def quiet_port_pair():
    """The first port of two free ones in a row outside the ephemeral range,
    counting down from just below it (or up from just above it)."""
    low, high = ephemeral_range()
    below = [low - 2 - 2 * i for i in range(PAIRS_TRIED)]
    above = [high + 1 + 2 * i for i in range(PAIRS_TRIED)]
    for port in [p for p in below if p >= 1024] + [p for p in above if p + 1 <= 65535]:
        if free(port) and free(port + 1):
            return port
    raise RuntimeError("no two free ports in a row outside %d-%d for vpcd" % (low, high))


def write_config(folder):
    """Writes folder/vpcd from the system's entry with the quiet ports and
    returns the first; the readers keep their names."""
    try:
        with open(SYSTEM_ENTRY) as f:
            entry = f.read().splitlines()
    except OSError as error:
        raise RuntimeError("vpcd's reader entry %s is missing: is vsmartcard-vpcd installed? (%s)"
                           % (SYSTEM_ENTRY, error.strerror))
    port = quiet_port_pair()
    replaced = {"DEVICENAME": "/dev/null:0x%04X" % port, "CHANNELID": "0x%04X" % port}
    lines = []
    for line in entry:
        fields = line.split(None, 1)
        if fields and fields[0] in replaced:
            line = "%-12s %s" % (fields[0], replaced[fields[0]])
        lines.append(line)
    if not any(line.split(None, 1)[:1] == ["DEVICENAME"] for line in lines):
        raise RuntimeError("vpcd's reader entry %s names no DEVICENAME" % SYSTEM_ENTRY)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vpcd"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return port


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: vpcd_reader.py FOLDER")
    try:
        print(write_config(os.path.abspath(sys.argv[1])))
    except RuntimeError as error:
        sys.exit("vpcd_reader.py: %s" % error)
