#!/usr/bin/env python3
"""A real SMB share for the benchmark (bench.py, rows 9 and 10): Samba's smbd
serving a folder on 127.0.0.1 on a port of its own, with a smb.conf, state
folders and a password database of its own, counting the requests it serves
by kind; the share mounted by smbnetfs (libsmbclient under FUSE) with its
caches off; and a TCP relay between the two that holds each chunk for half the
delay of a round trip in each direction, as a network would.

    smb_share.py relay TARGET_PORT DELAY_US

runs the relay alone: it listens on a free port of 127.0.0.1, writes that port
on a line of its standard output, and forwards every connection to
127.0.0.1:TARGET_PORT until it is ended (SIGTERM)."""

import collections
import os
import pwd
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import time

SHARE = "varnel"
USER_PASSWORD = "varnel-bench"  # made up: the server is on 127.0.0.1 only
CACHES_OFF = "entry_timeout=0,negative_timeout=0,attr_timeout=0,ac_attr_timeout=0"


class Unavailable(Exception):
    """The share cannot be served or mounted here, and why."""


def unavailable():
    """Why no share can be served and mounted here, or None."""
    if os.geteuid() != 0:
        return "smbd serves a share as root only (run as root)"
    missing = [(prog, pkg) for prog, pkg in (
        ("smbd", "samba"), ("smbstatus", "samba"), ("smbpasswd", "samba-common-bin"),
        ("smbnetfs", "smbnetfs"), ("fusermount3", "fuse3")) if not shutil.which(prog)]
    if missing:
        return "%s missing (Debian: %s)" % (", ".join(p for p, _ in missing),
                                            " ".join(sorted({k for _, k in missing})))
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "/dev/fuse cannot be opened here"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def last_line(log):
    with open(log, encoding="utf-8", errors="replace") as out:
        said = [line.strip() for line in out if line.strip()]
    return said[-1] if said else "it said nothing"


def wait_until(ready, proc, deadline, what, log):
    while not ready():
        if proc.poll() is not None or time.monotonic() > deadline:
            raise Unavailable("%s did not start (%s)" % (what, last_line(log)))
        time.sleep(0.02)


def share_path(point, port):
    """The share as smbnetfs mounted at `point` shows the server at `port`."""
    return os.path.join(point, "127.0.0.1:%d" % port, SHARE)


def mounted(point):
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        return any(line.split()[1] == point for line in mounts)


def unmount(point, proc):
    """Unmounts `point`, served by `proc`: retried while it is busy a moment
    longer (a run's last close), at last detached, to end once nothing uses
    it; done once `proc` has ended or nothing is mounted there."""
    for attempt in range(21):
        if proc.poll() is not None or not mounted(point):
            break
        lazy = ["-z"] if attempt == 20 else []
        if subprocess.run(["fusermount3", "-u"] + lazy + [point],
                          stderr=subprocess.DEVNULL, check=False).returncode == 0:
            break
        time.sleep(0.25)


def end(proc, timeout):
    """Waits for `proc` to end, killed after `timeout` seconds; says whether
    it ended by itself."""
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return False


def end_group(pid):
    """Ends what is left of the process group `pid` made."""
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


class Server:
    """smbd -F serving `share`, everything it writes under `home`. Started in
    a process group of its own (its own stop takes no one else down) and
    stopped by its process id. The user is the one running the benchmark, added
    to this server's own password database."""

    def __init__(self, home, share, log):
        self.home, self.port = home, free_port()
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        self.conf = os.path.join(home, "smb.conf")
        state = {d: os.path.join(home, d) for d in (
            "private", "lock", "state", "cache", "pid", "ncalrpc", "log")}
        for folder in state.values():
            os.makedirs(folder, exist_ok=True)
        with open(self.conf, "w", encoding="utf-8") as conf:
            conf.write("\n".join([
                "[global]",
                "server role = standalone server",
                "server min protocol = SMB2_10",
                "smb ports = %d" % self.port,
                "interfaces = 127.0.0.1", "bind interfaces only = yes",
                "disable netbios = yes",
                "load printers = no", "printing = bsd", "printcap name = /dev/null",
                "disable spoolss = yes",
                "private dir = " + state["private"], "lock directory = " + state["lock"],
                "state directory = " + state["state"], "cache directory = " + state["cache"],
                "pid directory = " + state["pid"], "ncalrpc dir = " + state["ncalrpc"],
                "log file = " + os.path.join(state["log"], "log.%m"),
                "passdb backend = tdbsam:" + os.path.join(state["private"], "passdb.tdb"),
                "map to guest = never",
                # Every request counted by kind, for smbstatus --profile.
                "smbd profiling level = count",
                "[%s]" % SHARE, "path = " + share, "read only = no", ""]))
        subprocess.run(["smbpasswd", "-c", self.conf, "-s", "-a", self.user],
                       input="%s\n%s\n" % (USER_PASSWORD, USER_PASSWORD), text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(log, "a") as out:
            # smbd makes a session of its own unless told not to; a session
            # made here instead is the group stop() ends, whatever smbd does.
            self.proc = subprocess.Popen(
                ["smbd", "-F", "--no-process-group", "--debug-stdout", "-s", self.conf],
                stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
        try:
            wait_until(self.listening, self.proc, time.monotonic() + 10, "smbd", log)
        except Unavailable:
            self.stop()
            raise

    def listening(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def counts(self):
        """The requests served so far, by SMB2 command, once every one made
        is in: a process of smbd writes its counts out within a second of a
        request, so two looks 1.2 s apart that agree have them all."""
        now = self.profile()
        while True:
            time.sleep(1.2)
            last, now = now, self.profile()
            if now == last:
                return now

    def profile(self):
        text = subprocess.run(["smbstatus", "-s", self.conf, "--profile"], capture_output=True,
                              text=True, check=True).stdout
        return {kind: int(n) for kind, n in re.findall(r"^smb2_(\w+)_count:\s+(\d+)$", text,
                                                       re.M)}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        end(self.proc, 10)
        # A child serving a connection ends with its parent; one that has not
        # yet is in the group made for smbd.
        end_group(self.proc.pid)


class Mount:
    """smbnetfs mounting the server at 127.0.0.1:`port` (the relay's, or the
    server's own) at `point`, its configuration under `home`, the caches of
    the kernel and its own off; the share is at point/127.0.0.1:PORT/SHARE.
    smbnetfs finds the port in the path, and its password by the host alone."""

    def __init__(self, home, point, port, user, log):
        self.point = point
        self.share = share_path(point, port)
        smb = os.path.join(home, ".smb")
        os.makedirs(smb, exist_ok=True)
        os.makedirs(point, exist_ok=True)
        with open(os.path.join(smb, "smb.conf"), "w", encoding="utf-8") as conf:
            conf.write("[global]\nclient min protocol = SMB2_10\n")
        config = os.path.join(smb, "smbnetfs.conf")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w",
                  encoding="utf-8") as conf:
            # Left at its default: neg_cache "false" makes smbnetfs 0.6.3 hang
            # at start.
            conf.write('auth "127.0.0.1" "%s" "%s"\nsmb_query_browsers "false"\n'
                       % (user, USER_PASSWORD))
        with open(log, "a") as out:
            self.proc = subprocess.Popen(
                ["smbnetfs", point, "-f", "-o", "config=%s,%s" % (config, CACHES_OFF)],
                env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL, stdout=out,
                stderr=out, start_new_session=True)
        try:
            wait_until(lambda: mounted(point), self.proc, time.monotonic() + 10, "smbnetfs",
                       log)
            # The first look connects (negotiate, session, tree): before any
            # timed or counted run.
            wait_until(self.listed, self.proc, time.monotonic() + 20,
                       "the share through smbnetfs", log)
        except Unavailable:
            self.stop()
            raise

    def listed(self):
        try:
            os.listdir(self.share)
            return True
        except OSError:
            return False

    def stop(self):
        unmount(self.point, self.proc)
        end(self.proc, 30)
        # smbnetfs's helpers (one process per server) end with it; any left
        # are in the group made for it.
        end_group(self.proc.pid)


class Relay:
    """`smb_share.py relay` as a child: 127.0.0.1:`port` forwards to
    `target`, each chunk held `delay_us` / 2 in each direction."""

    def __init__(self, target, delay_us, log):
        with open(log, "a") as out:
            self.proc = subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "relay", str(target), str(delay_us)],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=out, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.stop()
            raise Unavailable("the relay did not start (%s)" % last_line(log))
        self.port = int(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def relay(target, delay_us):
    """Forwards each connection to 127.0.0.1:`target`: a chunk read from
    either side is written to the other half the delay later, in order, while
    the next ones are read, so that the delay is a round trip's and no limit on
    how much is in flight. One thread, and the last two milliseconds of a hold
    waited by polling: a timed wait of Python's (epoll's whole milliseconds,
    rounded up) or a thread handing a chunk to another would add a tenth of a
    millisecond or more to each hold (measured: 0.13 ms a round trip more with a
    reader and a writer thread each way)."""
    half = delay_us / 2e6
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    ready = selectors.DefaultSelector()
    ready.register(listener, selectors.EVENT_READ)
    peer = {}
    held = collections.deque()  # (due, to, data), due in the order read
    while True:
        now = time.monotonic()
        while held and held[0][0] <= now:
            _, to, data = held.popleft()
            try:
                if data:
                    to.sendall(data)
                else:
                    to.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        wait = None if not held else max(0.0, held[0][0] - time.monotonic() - 0.002)
        for key, _ in ready.select(wait):
            s = key.fileobj
            if s is listener:
                client, _ = listener.accept()
                server = socket.create_connection(("127.0.0.1", target))
                for one, other in ((client, server), (server, client)):
                    one.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    peer[one] = other
                    ready.register(one, selectors.EVENT_READ)
                continue
            try:
                data = s.recv(1 << 16)
            except OSError:
                data = b""
            held.append((time.monotonic() + half, peer[s], data))
            if not data:
                ready.unregister(s)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "relay":
        relay(int(sys.argv[2]), int(sys.argv[3]))
    sys.exit(__doc__)
