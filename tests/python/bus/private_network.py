"""Moves this process into a fresh network namespace where only loopback is up, so that
nothing a Zenoh session does (multicast scouting among it) can leave the machine. Must run
before any thread exists: namespaces belong to threads, and later threads inherit them."""

import ctypes
import fcntl
import os
import socket
import struct
import threading

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def _single_threaded() -> bool:
    return threading.active_count() == 1 and len(os.listdir("/proc/self/task")) == 1


def _map_ids_to_root(uid: int, gid: int) -> None:
    with open("/proc/self/uid_map", "w") as f:
        f.write(f"0 {uid} 1")
    with open("/proc/self/setgroups", "w") as f:
        f.write("deny")
    with open("/proc/self/gid_map", "w") as f:
        f.write(f"0 {gid} 1")


def _bring_loopback_up() -> None:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))


def enter_private_network() -> str | None:
    """None once inside a fresh loopback-only namespace, else why that failed."""
    if not _single_threaded():
        return "the test process already runs threads, which would stay on the machine's network"
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(CLONE_NEWNET) != 0:
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0:
            return f"cannot make a network namespace: {os.strerror(ctypes.get_errno())}"
        _map_ids_to_root(uid, gid)
    _bring_loopback_up()
    return None
