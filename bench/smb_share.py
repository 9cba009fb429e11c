#!/usr/bin/env python3
"""A real SMB share for the benchmark (bench.py, rows 9 and 10): Samba's smbd
serving a folder on 127.0.0.1 on a port of its own, with a smb.conf, state
folders and a password database of its own, counting the requests it serves
by kind; the share mounted under FUSE by one of three clients, as users mount
it: smbnetfs (libsmbclient) with its caches off, GVFS (gvfsd and its FUSE
bridge on a D-Bus session of their own, the share mounted with `gio mount`)
or `rclone mount` of an smb remote at rclone's defaults; and a TCP relay
between server and client that holds each chunk for half the delay of a round
trip in each direction, as a network would.

    smb_share.py relay TARGET_PORT DELAY_US

runs the relay alone: it listens on a free port of 127.0.0.1, writes that port
on a line of its standard output, and forwards every connection to
127.0.0.1:TARGET_PORT until it is ended (SIGTERM).

    smb_share.py unmount-after FD POINT

waits until the process whose pidfd is FD has ended, then detaches the FUSE
mount at POINT (rclone's, which no auto_unmount can take)."""

import collections
import os
import pwd
import re
import select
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


# Where Debian installs GVFS's daemons.
GVFS = "/usr/libexec/gvfsd"
# What each client needs beside smbd and fusermount3: (program, Debian package).
NEEDS = {
    "smbnetfs": [("smbnetfs", "smbnetfs")],
    "gvfs": [("dbus-daemon", "dbus-daemon"), ("gio", "libglib2.0-bin"),
             ("gdbus", "libglib2.0-bin"), (GVFS, "gvfs-daemons"),
             (GVFS + "-smb", "gvfs-backends"), (GVFS + "-fuse", "gvfs-fuse")],
    "rclone": [("rclone", "rclone")],
}


class Unavailable(Exception):
    """The share cannot be served or mounted here, and why."""


def unavailable(client="smbnetfs"):
    """Why no share can be served and mounted here by `client`, or None."""
    if os.geteuid() != 0:
        return "smbd serves a share as root only (run as root)"
    missing = [(prog, pkg) for prog, pkg in [
        ("smbd", "samba"), ("smbstatus", "samba"), ("smbpasswd", "samba-common-bin"),
        ("fusermount3", "fuse3")] + NEEDS[client]
        if not (os.access(prog, os.X_OK) if prog.startswith("/") else shutil.which(prog))]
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


def share_path(point, port, client="smbnetfs"):
    """The share as `client` mounted at `point` shows the server at `port`."""
    if client == "gvfs":
        return os.path.join(point, "smb-share:port=%d,server=127.0.0.1,share=%s,user=%s"
                            % (port, SHARE, pwd.getpwuid(os.geteuid()).pw_name))
    if client == "rclone":
        return point  # the remote's path names the share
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
            "private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "usershares",
            "log")}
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
                # No RPC helpers (samba-dcerpcd would log into the system's
                # folders; the share needs none): all it writes is below.
                "rpc start on demand helpers = no",
                "private dir = " + state["private"], "lock directory = " + state["lock"],
                "state directory = " + state["state"], "cache directory = " + state["cache"],
                "pid directory = " + state["pid"], "ncalrpc dir = " + state["ncalrpc"],
                "binddns dir = " + state["binddns"], "usershare path = " + state["usershares"],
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


def client_smb_conf(home):
    """libsmbclient's configuration under `home`/.smb, where smbnetfs and
    gvfsd-smb read it: its state folders there too, not the system's. The
    folder."""
    smb = os.path.join(home, ".smb")
    dirs = {d: os.path.join(smb, d) for d in ("lock", "state", "cache", "private")}
    for folder in dirs.values():
        os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(smb, "smb.conf"), "w", encoding="utf-8") as conf:
        conf.write("[global]\nclient min protocol = SMB2_10\n" + "".join(
            "%s = %s\n" % (key, dirs[d]) for key, d in (
                ("lock directory", "lock"), ("state directory", "state"),
                ("cache directory", "cache"), ("private dir", "private"))))
    return smb


class Mount:
    """smbnetfs mounting the server at 127.0.0.1:`port` (the relay's, or the
    server's own) at `point`, its configuration under `home`, the caches of
    the kernel and its own off; the share is at point/127.0.0.1:PORT/SHARE.
    smbnetfs finds the port in the path, and its password by the host alone."""

    def __init__(self, home, point, port, user, log):
        self.point = point
        self.share = share_path(point, port)
        smb = client_smb_conf(home)
        os.makedirs(point, exist_ok=True)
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
        return listed(self.share)

    def stop(self):
        unmount(self.point, self.proc)
        end(self.proc, 30)
        # smbnetfs's helpers (one process per server) end with it; any left
        # are in the group made for it.
        end_group(self.proc.pid)


def start(argv, env, log):
    """`argv` in a session and process group of its own (whatever it ends
    takes no one else down), its output to `log`."""
    with open(log, "a") as out:
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                start_new_session=True)


def stop_process(proc, timeout):
    """Ends `proc` (SIGTERM, killed after `timeout` seconds) and what is left
    of the group made for it."""
    if proc.poll() is None:
        proc.terminate()
    end(proc, timeout)
    end_group(proc.pid)


def listed(path):
    try:
        os.listdir(path)
        return True
    except OSError:
        return False


class GvfsMount:
    """GVFS mounting the server at 127.0.0.1:`port` as a GNOME desktop does:
    gvfsd on a D-Bus session bus, its FUSE bridge gvfsd-fuse at `point`, and
    the share mounted with `gio mount`, the password given at its prompt; the
    share is at point/smb-share:port=PORT,server=127.0.0.1,share=SHARE,user=USER.
    The session is this mount's own: its bus, runtime folder, home and XDG
    folders under `home`, and a bus that activates nothing (no service
    folders), so that every process of it is one started here."""

    def __init__(self, home, point, port, user, log):
        self.point, self.url, self.procs, self.log = point, None, [], log
        run = os.path.join(home, "run")
        bus = os.path.join(run, "bus")
        for folder in (home, run):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        os.makedirs(point, exist_ok=True)
        client_smb_conf(home)  # gvfsd-smb is libsmbclient too
        conf = os.path.join(home, "bus.conf")
        with open(conf, "w", encoding="utf-8") as out:
            out.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % bus)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run,
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"),
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus, GIO_USE_VFS="gvfs")
        deadline = time.monotonic() + 30
        try:
            self.bus = self.start(["dbus-daemon", "--nofork", "--config-file=" + conf], log)
            wait_until(lambda: os.path.exists(bus), self.bus, deadline, "dbus-daemon", log)
            self.gvfsd = self.start([GVFS, "--no-fuse"], log)
            # The bridge asks gvfsd for its mounts at once: gvfsd must have
            # its name on the bus first.
            wait_until(lambda: self.quiet(["gdbus", "wait", "--session", "--timeout", "20",
                                           "org.gtk.vfs.Daemon"]),
                       self.gvfsd, deadline, "gvfsd", log)
            # auto_unmount: the mount ends with the bridge however it ends.
            self.fuse = self.start([GVFS + "-fuse", point, "-f", "-o", "auto_unmount"], log)
            wait_until(lambda: mounted(point), self.fuse, deadline, "gvfsd-fuse", log)
            # gio asks for the domain, then the password; tried again while
            # gvfsd does not answer yet.
            self.url = "smb://%s@127.0.0.1:%d/%s" % (user, port, SHARE)
            wait_until(lambda: self.quiet(["gio", "mount", self.url],
                                          "WORKGROUP\n%s\n" % USER_PASSWORD),
                       self.gvfsd, deadline, "gio mount", log)
            self.share = share_path(point, port, "gvfs")
            # The first look connects: before any timed or counted run.
            wait_until(lambda: listed(self.share), self.fuse, time.monotonic() + 20,
                       "the share through GVFS", log)
        except BaseException:
            self.stop()
            raise

    def start(self, argv, log):
        proc = start(argv, self.env, log)
        self.procs.append(proc)
        return proc

    def quiet(self, argv, text="", timeout=20):
        """Whether `argv`, in the session, ends well within `timeout` s; what
        it says goes to the log, the reason of a mount that failed."""
        try:
            with open(self.log, "a") as out:
                return subprocess.run(argv, env=self.env, input=text, text=True, stdout=out,
                                      stderr=out, timeout=timeout, check=False).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.url and self.gvfsd.poll() is None:
            self.quiet(["gio", "mount", "-u", self.url], timeout=10)
        if len(self.procs) > 2:
            unmount(self.point, self.fuse)
        # The bridge first, then gvfsd, which ends its backends (gvfsd-smb,
        # in its group), then the bus.
        for proc in reversed(self.procs):
            stop_process(proc, 10)


class RcloneMount:
    """`rclone mount` of an smb remote of the server at 127.0.0.1:`port`,
    the share's root at `point`, every option at rclone's defaults but where
    it keeps its cache; its configuration (the password obscured, as rclone
    keeps it), cache and home under `home`. Its FUSE library takes no -o, so
    no auto_unmount: a watcher (`unmount-after`) detaches the mount when
    rclone ends, however it ends."""

    def __init__(self, home, point, port, user, log):
        self.point, self.share, self.watcher = point, point, None
        cache, conf = os.path.join(home, "cache"), os.path.join(home, "rclone.conf")
        for folder in (home, os.path.join(home, "home"), cache):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        os.makedirs(point, exist_ok=True)
        env = dict(os.environ, RCLONE_CONFIG=conf, HOME=os.path.join(home, "home"),
                   XDG_CACHE_HOME=cache, XDG_CONFIG_HOME=os.path.join(home, "home", "config"))
        obscure = subprocess.run(["rclone", "obscure", "-"], env=env, input=USER_PASSWORD + "\n",
                                 capture_output=True, text=True, check=False)
        if obscure.returncode != 0 or not obscure.stdout.strip():
            raise Unavailable("rclone obscure failed (%s)" % (obscure.stderr.strip()
                                                              or "it said nothing"))
        with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w",
                  encoding="utf-8") as out:
            out.write("[samba]\ntype = smb\nhost = 127.0.0.1\nport = %d\nuser = %s\npass = %s\n"
                      % (port, user, obscure.stdout.strip()))
        self.proc = start(["rclone", "mount", "samba:" + SHARE, point, "--cache-dir", cache],
                          env, log)
        try:
            # The pidfd is taken while rclone is a child not yet waited for:
            # it cannot name another process.
            pidfd = os.pidfd_open(self.proc.pid)
            try:
                self.watcher = subprocess.Popen(
                    [sys.executable, os.path.abspath(__file__), "unmount-after", str(pidfd), point],
                    pass_fds=(pidfd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, start_new_session=True)
            finally:
                os.close(pidfd)
            wait_until(lambda: mounted(point), self.proc, time.monotonic() + 20, "rclone mount",
                       log)
            # The first look connects: before any timed or counted run.
            wait_until(lambda: listed(point), self.proc, time.monotonic() + 20,
                       "the share through rclone", log)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        unmount(self.point, self.proc)
        stop_process(self.proc, 10)
        # Waited for, so that it detaches nothing mounted at the point later.
        if self.watcher:
            end(self.watcher, 10)


# The clients by name, each a class taking (home, point, port, user, log).
MOUNTS = {"smbnetfs": Mount, "gvfs": GvfsMount, "rclone": RcloneMount}


def unmount_after(fd, point):
    """Waits until the process of pidfd `fd` has ended, then detaches `point`."""
    waiting = select.poll()
    waiting.register(fd, select.POLLIN)
    waiting.poll()
    os.close(fd)
    os.execvp("fusermount3", ["fusermount3", "-u", "-z", point])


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
    if len(sys.argv) == 4 and sys.argv[1] == "unmount-after":
        unmount_after(int(sys.argv[2]), sys.argv[3])
    sys.exit(__doc__)
