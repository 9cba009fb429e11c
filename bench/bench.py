#!/usr/bin/env python3
"""The benchmark of varnel: makes folders of made-up declarations under
$TMPDIR, has hyperfine time whole runs of the tool and of the floor program
side by side, and prints the figures against their targets, on the whole
machine and pinned to two cores; rows 7 and 8 run over a slow file system, a
FUSE passthrough that sleeps in every request (slow_fs.c), mounted here, and
rows 9 and 10 over a real SMB share (smb_share.py: Samba's smbd, mounted by
smbnetfs, and in rows 9g, 9c, 10g and 10c by GVFS and by rclone), and row 11
times the Windows build under Wine. bench/run.sh builds the
programs and starts it.

    bench.py [--quick] [--reps N] [--rows 1,3c,...] [--json DIR]
             [--baseline PATH [--baseline-name NAME]] [--build DIR]
             [--tool PATH] [--windows-tool PATH]
             [--beside PATH [--beside-name NAME] [--beside-windows PATH]]
    bench.py copy MASTER DIR [--cold]

With --beside, every row is measured also for another build of the tool, in
the one run: rows 1, 2, 3, 3c and 6 in the same rounds, its runs beside those
of this build's tool and of the floor (its own fresh copies where a run
renames), the others after this build's, against the floor of their own
rounds. The table holds the two side by side.

"copy" is the step hyperfine runs before each timed run in a fresh folder: a
copy made of hard links (no data copied: the contents stay in the page cache),
written back to disk, and with --cold each file dropped from the page cache."""

import argparse
import contextlib
import ctypes
import glob
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from statistics import median

sys.dont_write_bytecode = True  # smb_share is the source folder's: nothing written there
import smb_share  # noqa: E402

KIB, MIB, GIB = 1024, 1024**2, 1024**3
ROW_BUDGET = 40  # seconds: a row's rounds beyond its least only within this
SLOW_BUDGET = 100  # seconds: the same for a row over the slow file system
CONFIGS = ["full machine", "2 cores"]
# Over the slow file system, a rename pass waits on 5 requests a file one
# after another where the floor waits on its 7 (bench/README.md): its bound.
BOUND = 5 / 7
TWIN = "beside:"  # the runs of the build beside, in the same rounds


def sync_file_system(path):
    # Pending write-back would otherwise land inside a timed run.
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        ctypes.CDLL(None, use_errno=True).syncfs(fd)
    finally:
        os.close(fd)


def copy_folder(master, folder, cold):
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    names = os.listdir(master)
    for name in names:
        os.link(os.path.join(master, name), os.path.join(folder, name))
    sync_file_system(folder)
    for name in names if cold else []:
        # Written back, the pages are clean, and a clean page is dropped.
        fd = os.open(os.path.join(folder, name), os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


class Master:
    """A folder as generated, never run in; runs get copies of it."""

    def __init__(self, folder):
        self.dir, self.table = folder, folder + ".table"
        with open(folder + ".names", encoding="utf-8") as f:
            self.expected = f.read().split("\n")[:-1]
        self.files = len(os.listdir(folder))


def expect_names(folder, expected, who):
    if sorted(os.listdir(folder)) != expected:
        raise RuntimeError("%s left %s with other names than the canonical ones" % (who, folder))


class Skipped(Exception):
    """A row that cannot be measured here, and why."""


mounted = smb_share.mounted


class SlowMount:
    """The slow file system over `source` at `point`: the passthrough in the
    foreground of a child process, sleeping `delay_us` in every request and
    counting its requests by kind, which it writes out at unmount. It ends
    with this program, and its mount goes with it (auto_unmount)."""

    def __init__(self, program, source, point, delay_us, log):
        self.point, self.counts = point, point + ".counts"
        os.makedirs(point, exist_ok=True)
        if os.path.exists(self.counts):
            os.remove(self.counts)
        with open(log, "a") as out:
            self.server = subprocess.Popen(
                [program, source, point, str(delay_us), self.counts, "-f", "-o", "auto_unmount"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        deadline = time.monotonic() + 10
        while not mounted(point):
            if self.server.poll() is not None or time.monotonic() > deadline:
                if self.server.poll() is None:
                    self.server.terminate()
                self.server.wait()
                with open(log, encoding="utf-8", errors="replace") as out:
                    said = [line.strip() for line in out if line.strip()]
                raise Skipped("the passthrough could not be mounted (%s)"
                              % (said[-1] if said else "it said nothing"))
            time.sleep(0.05)

    def stop(self):
        """Unmounts, waits for the server to end and returns its counts."""
        smb_share.unmount(self.point, self.server)
        if not smb_share.end(self.server, 30):
            raise RuntimeError("the passthrough at %s did not end" % self.point)
        counts = {}
        if os.path.exists(self.counts):
            with open(self.counts, encoding="utf-8") as lines:
                # "lookers" counts threads, not requests.
                counts = {kind: int(n) for kind, n in (line.split() for line in lines)
                          if kind != "lookers"}
        return counts


class WineServer:
    """`wineserver -p` for the Wine prefix `prefix`, in the foreground of a
    child process, with the environment wine-run.sh gives (its socket under
    PREFIX.tmp); it runs until stop(). A server of the prefix still running
    (a run that just ended) is waited for first: two cannot serve one prefix."""

    def __init__(self, program, prefix, out):
        self.program, self.out = program, out
        self.env = dict(os.environ, WINEPREFIX=prefix, TMPDIR=prefix + ".tmp", WINEDEBUG="-all")
        os.makedirs(self.env["TMPDIR"], exist_ok=True)
        try:
            subprocess.run([program, "-w"], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=out, check=True, timeout=30)
        except subprocess.TimeoutExpired as e:
            raise RuntimeError("a wineserver of %s is still running after 30 s" % prefix) from e
        info = os.stat(prefix)
        socket = os.path.join(self.env["TMPDIR"], "*", "server-%x-%x" % (info.st_dev, info.st_ino),
                              "socket")
        self.server = subprocess.Popen([program, "-f", "-p"], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        try:
            deadline = time.monotonic() + 10
            while not glob.glob(socket):
                if self.server.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("wineserver -p for %s did not start (%s)"
                                       % (prefix, socket))
                time.sleep(0.05)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.server.poll() is None:
            subprocess.run([self.program, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=self.out, stderr=self.out, check=False)
            if not smb_share.end(self.server, 10):
                raise RuntimeError("wineserver -p did not end")


def requests_per_file(counts, runs, m):
    """The requests of one run by kind, per file; a kind of fewer than one in
    ten files (the listing's) by run."""
    per = [(kind, n / runs / m.files) for kind, n in counts.items() if n]
    files = [kv for kv in per if kv[1] >= 0.1]
    text = "%s; %.2f in all" % (", ".join("%s %.2f" % kv for kv in files),
                                sum(n for _, n in per))
    rest = ["%s %g" % (kind, n * m.files) for kind, n in per if n < 0.1]
    return text + ("; a run: " + ", ".join(rest) if rest else "")


def shown(path):
    """A path as short as it can be said: from here where it is below here."""
    near = os.path.relpath(path)
    return path if near.startswith("..") else near


def ms(s): return "%.1f ms" % (s * 1e3)
def sec(s): return "%.2f s" % s
def us(s): return "%.1f us" % (s * 1e6)
def times(r): return "%.2fx" % r
def count(n): return "{:,}".format(n)
def at_most(ratio, target, detail): return (times(ratio), ratio <= target, detail)
def per_file(seconds, start_up, m): return (seconds - start_up) / m.files


class Bench:
    def __init__(self, opt, root, results):
        self.opt, self.root, self.results = opt, root, results
        self.tool = opt.tool or os.path.join(opt.build, "app", "varnel")
        # The build measured: 0 this one, 1 the one beside it (--beside), whose
        # runs go in this one's rounds where a row takes them (`twins`).
        self.view, self.beside = 0, opt.beside
        self.tag = ""  # in the names of the exports of another build's rounds
        self.twinned = {}  # a row's runs of both builds, by label
        # The windows preset's build beside the release build; row 11 runs in
        # its Wine prefix whichever exe it is given.
        self.windows_build = os.path.join(os.path.dirname(opt.build), "windows")
        self.windows_tool = opt.windows_tool or os.path.join(self.windows_build, "app",
                                                             "varnel.exe")
        self.wine_rows = 0
        self.floor, self.peak, self.make, self.slow_fs = (
            os.path.join(opt.build, "bench", p) for p in (
                "varnel_floor", "varnel_peak", "varnel_make_folder", "varnel_slow_fs"))
        self.scale = 10 if opt.quick else 1
        self.big = "128 MiB" if opt.quick else "1 GiB"
        self.empty = os.path.join(root, "empty")
        self.masters = {}
        os.makedirs(self.empty)

    def scaled(self, n):
        return n // self.scale

    def master(self, label, mix, n, size, vary, seeds):
        if label not in self.masters:
            print("bench.py: writing %s (%s files)" % (label, count(n)), file=sys.stderr)
            folder = os.path.join(self.root, label)
            subprocess.run([self.make, folder, mix, str(n), str(size), "vary" if vary else "same",
                            str(seeds[0]), str(seeds[1])], check=True)
            self.masters[label] = Master(folder)
        return self.masters[label]

    def rename_folder(self):
        return self.master("rename", "renamed", self.scaled(20000), 2 * KIB, True, (11, 12))

    def small_folder(self):
        # As many files as the folder of 8 MiB files: what a file's size costs
        # is measured, not what a larger folder costs (row 4).
        return self.master("small", "renamed", self.scaled(200), 2 * KIB, True, (21, 22))

    def large_folder(self):
        return self.master("large", "renamed", self.scaled(200), 8 * MIB, False, (23, 24))

    def real_folder(self, i):
        n = self.scaled([1000, 10000, 100000][i])
        return self.master("real%d" % n, "real", n, 2 * KIB, True, (31 + i, 41 + i))

    def plain_folder(self):
        return self.master("plain", "plain", self.scaled(200), 8 * MIB, False, (51, 52))

    def big_folder(self):
        size = 128 * MIB if self.opt.quick else GIB
        return self.master("big", "plain", 1, size, False, (61, 62))

    def slow_folder(self):
        return self.master("slow", "renamed", self.scaled(2000), 2 * KIB, True, (71, 72))

    def smb_folder(self):
        return self.master("smb", "renamed", self.scaled(400), 2 * KIB, True, (81, 82))

    def wine_folder(self):
        return self.master("wine", "renamed", self.scaled(2000), 2 * KIB, True, (91, 92))

    def named_copy(self, m, folder):
        """A copy of `m` once the tool has run in it: every file named."""
        if not os.path.exists(folder):
            copy_folder(m.dir, folder, False)
            subprocess.run([self.tool, folder], stdout=subprocess.DEVNULL, check=True)
            expect_names(folder, m.expected, "varnel")
            sync_file_system(folder)
        return folder

    def fresh(self, name, m, argv, cold=False, folder=None, at=None):
        """A command run in a fresh copy of `m`, at its own folder (or
        `folder`), which (or `at`, where it is seen from) replaces the word
        "DIR" of `argv`."""
        folder = folder or os.path.join(self.root, "run-" + name)
        prepare = [sys.executable, os.path.abspath(__file__), "copy", m.dir, folder]
        return (name, [(at or folder) if a == "DIR" else a for a in argv],
                shlex.join(prepare + (["--cold"] if cold else [])), folder)

    def twin(self, job):
        """The job of `jobs` run by the build beside, or None: its folder, if
        it runs in a fresh copy, one of its own."""
        name, argv, prepare, *folder = job
        if self.tool not in argv:
            return None
        argv = [self.beside if a == self.tool else a for a in argv]
        if folder:
            own = folder[0] + "-beside"
            argv = [own if a == folder[0] else a for a in argv]
            prepare = shlex.join([own if a == folder[0] else a for a in shlex.split(prepare)])
            return (TWIN + name, argv, prepare, own)
        return (TWIN + name, argv, prepare)

    def rounds(self, row, pinned, jobs, check=lambda: None, factor=1, least=3, most=None,
               budget=ROW_BUDGET, warmup=True, around=contextlib.nullcontext, statuses=None,
               twins=False):
        """Runs hyperfine round after round over `jobs` (name, argv, prepare,
        and for one in a fresh copy its folder), one timed run of each per
        round, one warm-up run each in the first (unless not `warmup`); each
        round starts one command further on, so that none always runs first,
        and runs within a context of its own made by `around`. The runs of
        each command; a run that failed, or a folder left with other names,
        fails the row, but for a command named in `statuses`, whose exit
        codes are added there for `check` to judge."""
        label = ("2cores-" if pinned else "full-") + row
        if twins and self.view == 1 and label in self.twinned:
            # Measured in the rounds of this build: the runs of the build
            # beside under the names of this one's.
            r, n = self.twinned[label]
            return {name: r.get(TWIN + name, t) for name, t in r.items()
                    if not name.startswith(TWIN)}, n
        label += self.tag
        if twins and self.view == 0 and self.beside:
            pairs = [(job, self.twin(job)) for job in jobs]
            jobs = jobs + [t for _, t in pairs if t]
            verify = check

            def check():
                verify()
                # A copy of the build beside holds what this build's does.
                for job, t in pairs:
                    if t and len(t) > 3:
                        expect_names(t[3], sorted(os.listdir(job[3])), t[0])
        fewest = min(self.opt.reps, least)
        most = min(most or factor * self.opt.reps, factor * self.opt.reps)
        runs = {job[0]: [] for job in jobs}
        began = time.monotonic()
        for r in range(most):
            spent = time.monotonic() - began
            if r >= max(fewest, 1) and spent * (r + 1) / r > budget:
                break
            export = os.path.join(self.results, "%s-%d.json" % (label, r + 1))
            args = (["taskset", "-c", "0,1"] if pinned else []) + [
                "hyperfine", "--shell=none", "--style", "basic", "--ignore-failure",
                "--runs", "1", "--warmup", "1" if r == 0 and warmup else "0",
                "--export-json", export]
            for name, argv, prepare, *_ in jobs[r % len(jobs):] + jobs[:r % len(jobs)]:
                args += ["--command-name", name]
                if any(job[2] for job in jobs):
                    args += ["--prepare", prepare or "true"]
                args.append(shlex.join(argv))
            with open(os.path.join(self.results, "hyperfine.log"), "a") as log, around():
                subprocess.run(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
            with open(export, encoding="utf-8") as f:
                for result in json.load(f)["results"]:
                    if statuses is not None and result["command"] in statuses:
                        statuses[result["command"]] += result["exit_codes"]
                    elif any(code != 0 for code in result["exit_codes"]):
                        raise RuntimeError("%s exited with status %s" % (
                            result["command"], result["exit_codes"]))
                    runs[result["command"]] += result["times"]
            check()
        # Copies are made afresh for each run; the last ones are not kept.
        for job in jobs:
            if len(job) > 3:
                shutil.rmtree(job[3])
        result = {name: median(t) for name, t in runs.items()}, len(runs[jobs[0][0]])
        if twins and self.beside:
            self.twinned[label] = result
        return result

    def expect(self, jobs, masters):
        """A check that each fresh folder of `jobs` holds what its master must."""
        return lambda: [expect_names(job[3], m.expected, job[0]) for job, m in zip(jobs, masters)]

    # Row 1: every file of a folder renamed.
    def rename_pass(self, pinned):
        m = self.rename_folder()
        jobs = [self.fresh("varnel", m, [self.tool, "DIR"]),
                self.fresh("floor", m, [self.floor, "DIR", "rename", m.table]),
                self.fresh("renames", m, [self.floor, "DIR", "renames", m.table]),
                self.fresh("looked", m, [self.floor, "DIR", "renames-looked", m.table])]
        r, n = self.rounds("row1", pinned, jobs, self.expect(jobs, [m, m, m, m]), twins=True)
        return [at_most(r["varnel"] / r["floor"], 0.8,
                        "varnel %s, the floor (list, open, read, close, rename) %s; %d runs each"
                        % (ms(r["varnel"]), ms(r["floor"]), n)),
                at_most(r["varnel"] / r["renames"], 1.1,
                        "varnel %s, the renames alone (list, rename) %s" % (
                            ms(r["varnel"]), ms(r["renames"]))),
                at_most(r["varnel"] / r["looked"], 1.05,
                        "varnel %s, the renames in handling order, each looked at after "
                        "(list, sort, rename, statx) %s; that bound is %.2fx the renames alone" % (
                            ms(r["varnel"]), ms(r["looked"]), r["looked"] / r["renames"]))]

    # Row 12: the rename pass of row 1 kept for its undo (-k), against the
    # same pass without: the record's writes and the folder it is kept in.
    def kept_pass(self, pinned):
        if self.view != 0:
            raise Skipped("the build beside has no -k")
        m = self.rename_folder()
        jobs = [self.fresh("kept", m, [self.tool, "-k", "DIR"]),
                self.fresh("plain", m, [self.tool, "DIR"])]

        def check():
            # The kept copy holds the records' folder besides the new names.
            expect_names(jobs[0][3], sorted(m.expected + [".varnel"]), "varnel -k")
            expect_names(jobs[1][3], m.expected, "varnel")
        r, n = self.rounds("row12", pinned, jobs, check)
        return [at_most(r["kept"] / r["plain"], 1.1, "varnel -k %s, varnel %s; %d runs each"
                        % (ms(r["kept"]), ms(r["plain"]), n))]

    # Row 2: the same folder once every file bears its name.
    def steady_pass(self, pinned):
        m = self.rename_folder()
        folder = self.named_copy(m, os.path.join(self.root, "steady"))
        r, n = self.rounds("row2", pinned, [("varnel", [self.tool, folder], None),
                                            ("floor", [self.floor, folder, "read"], None)],
                           lambda: expect_names(folder, m.expected, "a steady pass"), twins=True)
        return [at_most(r["varnel"] / r["floor"], 0.85 if pinned else 0.6,
                        "varnel %s, the floor (list, open, read, close) %s; %d runs each"
                        % (ms(r["varnel"]), ms(r["floor"]), n))]

    # Row 3: an 8 MiB file whose header comes first against a 2 KiB one, per
    # file, with what a run in an empty folder costs taken off both.
    def large_files(self, pinned):
        small, large = self.small_folder(), self.large_folder()
        jobs = [self.fresh("varnel-small", small, [self.tool, "DIR"]),
                self.fresh("varnel-large", large, [self.tool, "DIR"]),
                self.fresh("floor-small", small, [self.floor, "DIR", "rename", small.table]),
                self.fresh("floor-large", large, [self.floor, "DIR", "rename", large.table])]
        r, n = self.rounds("row3", pinned, jobs + [
            ("varnel-empty", [self.tool, self.empty], None),
            ("floor-empty", [self.floor, self.empty, "rename", small.table], None)],
            self.expect(jobs, [small, large, small, large]), factor=3, twins=True)
        vl = per_file(r["varnel-large"], r["varnel-empty"], large)
        vs = per_file(r["varnel-small"], r["varnel-empty"], small)
        fl = per_file(r["floor-large"], r["floor-empty"], large)
        fs = per_file(r["floor-small"], r["floor-empty"], small)
        return [at_most(vl / vs, 1.1, "varnel %s per 8 MiB file, %s per 2 KiB file (start-up %s "
                        "taken off); the floor %s (%s / %s); %d runs each"
                        % (us(vl), us(vs), ms(r["varnel-empty"]), times(fl / fs), us(fl), us(fs),
                           n))]

    # Row 3c: the same large files with none of their pages cached, against
    # the baseline build.
    def cold_large_files(self, pinned):
        large, baseline = self.large_folder(), self.opt.baseline
        jobs = [self.fresh("varnel-cold", large, [self.tool, "DIR"], cold=True),
                self.fresh("floor-cold", large, [self.floor, "DIR", "rename", large.table], True)]
        if baseline:
            # The baseline takes no folder: a shell enters it, in both its
            # commands, so that the shell goes with the start-up taken off.
            in_dir = ["sh", "-c", 'cd "$1" && exec "$2"', "sh"]
            jobs += [self.fresh("baseline-cold", large, in_dir + ["DIR", baseline], cold=True),
                     ("baseline-empty", in_dir + [self.empty, baseline], None)]
        r, n = self.rounds("row3c", pinned, jobs + [
            ("varnel-empty", [self.tool, self.empty], None),
            ("floor-empty", [self.floor, self.empty, "rename", large.table], None)],
            self.expect(jobs[:1] + jobs[2:3], [large, large]), factor=3, twins=True)
        v = per_file(r["varnel-cold"], r["varnel-empty"], large)
        f = per_file(r["floor-cold"], r["floor-empty"], large)
        rest = "the floor %s; %d runs each" % (us(f), n)
        if not baseline:
            return [(us(v), None, "varnel %s per file; %s; no --baseline" % (us(v), rest))]
        b = per_file(r["baseline-cold"], r["baseline-empty"], large)
        return [at_most(v / b, 0.5, "per file, start-up taken off: varnel %s, %s %s, %s"
                        % (us(v), self.opt.baseline_name, us(b), rest))]

    # Row 4: time per file from a small folder to a very large one.
    def growth(self, pinned):
        folders = [self.real_folder(i) for i in range(3)]
        jobs = []
        for m in folders:
            jobs += [self.fresh("varnel-%d" % m.files, m, [self.tool, "DIR"]),
                     self.fresh("floor-%d" % m.files, m, [self.floor, "DIR", "rename", m.table])]
        r, n = self.rounds("row4", pinned, jobs + [
            ("varnel-empty", [self.tool, self.empty], None),
            ("floor-empty", [self.floor, self.empty, "rename", folders[0].table], None)],
            self.expect(jobs, [m for m in folders for _ in (0, 1)]), least=5)
        v = [per_file(r["varnel-%d" % m.files], r["varnel-empty"], m) for m in folders]
        f = [per_file(r["floor-%d" % m.files], r["floor-empty"], m) for m in folders]
        return [at_most(max(v) / min(v), 1.2, "per file at %s files, start-up taken off: varnel "
                        "%s; the floor %s (%s); %d runs each"
                        % (" / ".join(count(m.files) for m in folders), " / ".join(map(us, v)),
                           " / ".join(map(us, f)), times(max(f) / min(f)), n))]

    # Row 5: one file without a header, of 1 GiB: peak memory against that in
    # an empty folder, time against the floor reading it whole.
    def big_file(self, pinned):
        big = self.big_folder()
        label = "2cores" if pinned else "full"
        peaks = {w: os.path.join(self.results, "%s-row5-%s.peaks" % (label, w))
                 for w in ("empty", "big")}
        for path in peaks.values():
            if os.path.exists(path):
                os.remove(path)
        r, n = self.rounds("row5", pinned, [
            ("varnel-empty", [self.peak, peaks["empty"], self.tool, self.empty], None),
            ("varnel", [self.peak, peaks["big"], self.tool, big.dir], None),
            ("floor", [self.floor, big.dir, "read-whole"], None)],
            lambda: expect_names(big.dir, big.expected, "varnel"))

        def peak_kib(path):
            with open(path, encoding="utf-8") as lines:
                return median(int(line.split()[0]) for line in lines)
        e, b = peak_kib(peaks["empty"]), peak_kib(peaks["big"])
        more = (b - e) / 1024
        return [("%+.1f MiB" % more, more <= 4.0, "peak resident %.1f MiB with the %s file, "
                 "%.1f MiB in an empty folder" % (b / 1024, self.big, e / 1024)),
                at_most(r["varnel"] / r["floor"], 1.5, "varnel %s, the floor reading it whole %s; "
                        "%d runs each" % (ms(r["varnel"]), ms(r["floor"]), n))]

    # Row 6: many files without a header, against the floor reading them whole.
    def plain_files(self, pinned):
        plain = self.plain_folder()
        r, n = self.rounds("row6", pinned, [
            ("varnel-empty", [self.tool, self.empty], None),
            ("varnel", [self.tool, plain.dir], None),
            ("floor-empty", [self.floor, self.empty, "read-whole"], None),
            ("floor", [self.floor, plain.dir, "read-whole"], None)],
            lambda: expect_names(plain.dir, plain.expected, "varnel"), twins=True)
        v = per_file(r["varnel"], r["varnel-empty"], plain)
        f = per_file(r["floor"], r["floor-empty"], plain)
        return [at_most(v / f, 1.5, "per file, start-up taken off: varnel %s, the floor reading "
                        "it whole %s; %d runs each" % (us(v), us(f), n))]

    def wine64(self):
        """The wine64 the windows build runs its tests with (its CMake cache),
        else the one on PATH or where Debian puts it; None where there is none."""
        found = []
        cache = os.path.join(self.windows_build, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache, encoding="utf-8", errors="replace") as lines:
                found = [line.split("=", 1)[1].strip() for line in lines
                         if line.startswith("VARNEL_WINE64:")]
        found += [shutil.which("wine64") or "", "/usr/lib/wine/wine64"]
        return next((w for w in found if w and os.access(w, os.X_OK)), None)

    # Row 11: the Windows build under Wine, a rename pass in a fresh copy of a
    # folder before each run, the exe started in it through wine-run.sh (the
    # windows build's prefix), and beside it a run in an empty folder: Wine's
    # start-up. One wineserver kept for the row, so that no run starts one or
    # waits for one to end; it is stopped at the row's end, whatever happens.
    def wine_pass(self, pinned):
        tool = self.windows_tool  # read afresh: a row run again may be given another
        wine = self.wine64()
        if not wine:
            raise Skipped("wine64 is missing (Debian: wine64), on PATH and in /usr/lib/wine")
        if not os.path.isfile(tool):
            raise Skipped("no %s (%s)" % (tool, "--windows-tool" if self.opt.windows_tool else
                                          "bench/run.sh builds it where MinGW-w64 and wine64 "
                                          "are present"))
        m = self.wine_folder()
        self.wine_rows += 1
        label = "row11" if self.wine_rows == 1 else "row11-run%d" % self.wine_rows
        log = os.path.join(self.results, "wine.log")
        prefix = os.path.join(self.windows_build, "wine-prefix")
        run = [os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                            "cmake", "wine-run.sh"), wine, prefix]
        # Started in its folder with no argument, as a user runs it; the shell
        # goes with the empty folder's run too, so with the start-up.
        in_dir = ["sh", "-c", 'cd "$1" && shift && exec "$@"', "sh"]
        with open(log, "a") as out:
            def untimed(*argv):
                try:
                    subprocess.run(run + list(argv), cwd=self.empty, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=out, check=True, timeout=600)
                except subprocess.TimeoutExpired as e:
                    raise RuntimeError("%s did not end within 600 s" % shlex.join(argv)) from e
            if not os.path.exists(prefix + ".ready"):
                untimed("cmd", "/c", "exit")  # the prefix made, as the tests make it
            server = WineServer(os.path.join(os.path.dirname(wine), "wineserver"), prefix, out)
            try:
                untimed(tool)  # the first run loads what Wine needs from disk
                jobs = [self.fresh("wine-varnel", m, in_dir + ["DIR"] + run + [tool])]
                r, n = self.rounds(label, pinned, jobs + [
                    ("wine-empty", in_dir + [self.empty] + run + [tool], None)],
                    self.expect(jobs, [m]), budget=SLOW_BUDGET, warmup=False)
            finally:
                server.stop()
        v = r["wine-varnel"]
        return [(sec(v), None, "%s under Wine: median %s of %d runs, %s files; a run in an "
                 "empty folder (Wine's start-up) %s" % (
                     shown(tool), sec(v), n, count(m.files), sec(r["wine-empty"])))]

    def fuse_unavailable(self):
        """Why the slow file system cannot be mounted here, or None."""
        if not os.path.exists(self.slow_fs):
            return "%s was not built (libfuse3 missing: Debian libfuse3-dev)" % self.slow_fs
        if not shutil.which("fusermount3"):
            return "fusermount3 is missing (Debian: fuse3)"
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            return "/dev/fuse cannot be opened here"
        return None

    # Rows 7 and 8: a rename pass and a steady pass over the slow file system.
    # Each command runs over a mount of its own, made afresh for each round:
    # its requests are counted apart, and the kernel keeps no entry of an
    # earlier round's names (a stale one costs a second lookup). Runs take
    # seconds, so a row has few rounds and no warm-up run.
    def slow_passes(self, pinned, delay_us):
        reason = self.fuse_unavailable()
        if reason:
            raise Skipped(reason)
        m = self.slow_folder()
        base = os.path.join(self.root, "slow-%d" % delay_us)
        os.makedirs(base, exist_ok=True)
        steady = self.named_copy(m, os.path.join(base, "steady"))
        log = os.path.join(self.results, "slow_fs-%d.log" % delay_us)
        names = ("varnel-rename", "floor-rename", "varnel-steady", "floor-steady")
        # A rename run's folder is made afresh before each run, below the
        # mount's source, which stays.
        sources = {name: steady if name.endswith("steady") else os.path.join(base, name)
                   for name in names}
        points = {name: os.path.join(base, "at-" + name) for name in names}
        counts = {name: {} for name in names}

        @contextlib.contextmanager
        def mounts():
            made = []
            try:
                for name in names:
                    os.makedirs(sources[name], exist_ok=True)
                    made.append((name, SlowMount(self.slow_fs, sources[name], points[name],
                                                 delay_us, log)))
                yield
            finally:
                for name, mount in made:
                    for kind, k in mount.stop().items():
                        counts[name][kind] = counts[name].get(kind, 0) + k
        jobs = [self.fresh(name, m, [self.tool, "DIR"] if name.startswith("varnel")
                           else [self.floor, "DIR", "rename", m.table],
                           folder=os.path.join(sources[name], "d"),
                           at=os.path.join(points[name], "d"))
                for name in names[:2]]
        renamed = self.expect(jobs, [m, m])

        def check():
            renamed()
            expect_names(steady, m.expected, "a steady pass")
        r, n = self.rounds("row-slow-%d" % delay_us, pinned, jobs + [
            ("varnel-steady", [self.tool, points["varnel-steady"]], None),
            ("floor-steady", [self.floor, points["floor-steady"], "read"], None)],
            check, least=1, most=3, budget=SLOW_BUDGET, warmup=False, around=mounts)
        per = {name: requests_per_file(c, n, m) for name, c in counts.items()}
        figures = []
        for kind, target, what in (("rename", 1.05 * BOUND, "list, open, read, close, rename"),
                                   ("steady", 0.3, "list, open, read, close")):
            v, f = r["varnel-" + kind], r["floor-" + kind]
            bound = ", %.2fx the bound" % (v / f / BOUND) if kind == "rename" else ""
            figures.append(at_most(v / f, target, "varnel %s, the floor (%s) %s%s; %d runs each, "
                                   "%s files\n    requests per file, varnel: %s\n    the floor: %s"
                                   % (sec(v), what, sec(f), bound, n, count(m.files),
                                      per["varnel-" + kind], per["floor-" + kind])))
        return figures

    # Rows 9 and 10: a rename pass and a steady pass over a real SMB share,
    # smbd on 127.0.0.1 and `client` mounting it (smbnetfs, its caches off;
    # GVFS or rclone, as users mount them: rows 9g, 9c, 10g, 10c); at 0.5 ms
    # a round trip through a relay of our own between the two. A mount is
    # made afresh for each round, as over the slow file system. smbd counts
    # the requests it serves for the whole server, so they are counted in one
    # more run of each command, alone between two looks at the counts.
    # Everything the server and the client write is under the row's folder.
    def smb_passes(self, pinned, delay_us, client="smbnetfs"):
        reason = smb_share.unavailable(client)
        if reason:
            raise Skipped(reason)
        m = self.smb_folder()
        own = "" if client == "smbnetfs" else "-" + client
        base = os.path.join(self.root, "smb%s-%d" % (own, delay_us))
        share = os.path.join(base, "share")
        os.makedirs(share, exist_ok=True)
        # A steady pass has a folder of its own for each command: a client
        # that keeps what it listed (GVFS, rclone) would otherwise show the
        # second pass of a round the folder the first one listed.
        steady = {name: self.named_copy(m, os.path.join(share, name))
                  for name in ("varnel-steady", "floor-steady")}
        # rclone keeps a folder's listing for 5 minutes (--dir-cache-time)
        # and hears of no change made on the server, so a folder copied afresh
        # before a run must be one it has not listed yet: there a rename pass
        # runs in NAME/d, below a folder only its own command looks into,
        # which each mount lists first after the copy.
        def run_folder(root, name):
            return os.path.join(root, name, "d") if client == "rclone" else os.path.join(root, name)
        for name in ("varnel-rename", "floor-rename"):
            os.makedirs(os.path.dirname(run_folder(share, name)), exist_ok=True)
        log = os.path.join(self.results, "smb%s-%d.log" % (own, delay_us))
        original = sorted(os.listdir(m.dir))
        with contextlib.ExitStack() as stack:
            try:
                server = smb_share.Server(os.path.join(base, "server"), share, log)
                stack.callback(server.stop)
                port = server.port
                if delay_us:
                    relay = smb_share.Relay(server.port, delay_us, log)
                    stack.callback(relay.stop)
                    port = relay.port
            except smb_share.Unavailable as e:
                raise Skipped(str(e)) from e
            point = os.path.join(base, "mnt")
            at = smb_share.share_path(point, port, client)

            @contextlib.contextmanager
            def mount():
                try:
                    made = smb_share.MOUNTS[client](os.path.join(base, "client"), point,
                                                    port, server.user, log)
                except smb_share.Unavailable as e:
                    raise Skipped(str(e)) from e
                try:
                    yield
                finally:
                    made.stop()
            argv = {"varnel-rename": [self.tool, "DIR"],
                    "floor-rename": [self.floor, "DIR", "rename", m.table],
                    "varnel-steady": [self.tool, os.path.join(at, "varnel-steady")],
                    "floor-steady": [self.floor, os.path.join(at, "floor-steady"), "read"]}
            jobs = [self.fresh(name, m, argv[name], folder=run_folder(share, name),
                               at=run_folder(at, name))
                    for name in ("varnel-rename", "floor-rename")]
            jobs += [(name, argv[name], None) for name in ("varnel-steady", "floor-steady")]
            # smbnetfs opens a file without delete sharing: a tool that holds
            # a file open across its own rename is refused every rename there
            # (EBUSY). Such a pass, over any client, is timed and reported as
            # refused; any other outcome than every file renamed or none fails
            # the row.
            statuses = {"varnel-rename": []}
            refused = []

            def judge(folder, status):
                names = sorted(os.listdir(folder))
                if names == m.expected and status == 0:
                    return
                if names == original and status == 1:
                    refused.append(status)
                    return
                raise RuntimeError("varnel left %s with %d names of %d canonical (status %d)"
                                   % (folder, len(set(names) & set(m.expected)), m.files,
                                      status))

            def check():
                judge(jobs[0][3], statuses["varnel-rename"][-1])
                expect_names(jobs[1][3], m.expected, "floor-rename")
                for folder in steady.values():
                    expect_names(folder, m.expected, "a steady pass")
            r, n = self.rounds("row-smb%s-%d" % (own, delay_us), pinned, jobs, check, least=3,
                               budget=SLOW_BUDGET, warmup=False, around=mount,
                               statuses=statuses)
            counts, said = {}, {}
            for name, command, *_ in jobs:
                folder = run_folder(share, name) if name.endswith("rename") else steady[name]
                if name.endswith("rename"):
                    copy_folder(m.dir, folder, False)
                with mount():
                    before = server.counts()
                    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                         check=False)
                    counts[name] = {kind: k - before.get(kind, 0)
                                    for kind, k in server.counts().items()}
                said[name] = run.stderr.decode("utf-8", "replace").splitlines()
                if name == "varnel-rename":
                    judge(folder, run.returncode)
                elif run.returncode != 0:
                    raise RuntimeError("%s exited with status %d" % (name, run.returncode))
                else:
                    expect_names(folder, m.expected, name)
                if name.endswith("rename"):
                    shutil.rmtree(folder)
        per = {name: requests_per_file(c, 1, m) for name, c in counts.items()}
        total = {name: sum(c.values()) for name, c in counts.items()}
        v, f = r["varnel-rename"], r["floor-rename"]
        each_v, each_f = v / total["varnel-rename"], f / total["floor-rename"]
        how = "varnel %s, the floor (%s) %s; %d runs each, %s files\n    SMB requests per " \
              "file, varnel: %s\n    the floor: %s"
        rename = how % (sec(v), "list, open, read, close, rename", sec(f), n, count(m.files),
                        per["varnel-rename"], per["floor-rename"])
        request = ("per request: varnel %s (%d a run), the floor %s (%d a run); %.2f requests "
                   "a file beyond the floor's" % (
                       us(each_v), total["varnel-rename"], us(each_f), total["floor-rename"],
                       (total["varnel-rename"] - total["floor-rename"]) / m.files))
        if refused:
            lines = [line for line in said["varnel-rename"] if "cannot rename" in line]
            why = lines[0].rsplit(": ", 1)[-1] if lines else "no reason given"
            note = "varnel refused: %d renames refused (%s), status 1, the folder unchanged; " % (
                len(lines), why)
            figures = [("refused", False, note + rename),
                       ("refused", False, "a refused pass, " + request)]
        else:
            figures = [(times(v / f), None, rename), at_most(each_v / each_f, 1.05, request)]
        vs, fs = r["varnel-steady"], r["floor-steady"]
        return figures + [at_most(vs / fs, 1.0, how % (
            sec(vs), "list, open, read, close", sec(fs), n, count(m.files),
            per["varnel-steady"], per["floor-steady"]))]


def selection(row):
    """The name --rows selects `row` by beside its own: its last letter off
    (1a and 3c by 1 and 3, 9gr by 9g)."""
    return re.match(r"(\d+[a-z]*?)[a-z]?$", row).group(1)


def main(opt):
    began = time.monotonic()
    base = os.environ.get("TMPDIR") or "/tmp"
    scratch = tempfile.mkdtemp(prefix="varnel-bench-", dir=base)
    try:
        results = opt.json or os.path.join(scratch, "results")
        os.makedirs(results, exist_ok=True)
        b = Bench(opt, os.path.join(scratch, "data"), results)
        # Rows measured together: their lines (id, what, target, the target on
        # 2 cores where it differs), what measures them, whether also on 2 cores.
        groups = [
            ([("1", "rename pass, %s files of 2 KiB, all renamed" % count(b.scaled(20000)),
               "<= 0.80x the floor", ""),
              ("1a", "the same, vs the renames alone (list, then rename each)", "<= 1.10x", ""),
              ("1b", "the same, vs its bound: each renamed in turn, then looked at",
               "<= 1.05x", "")],
             b.rename_pass, True),
            ([("2", "steady pass: the same folder, all named already", "<= 0.60x the floor",
               "<= 0.85x the floor")], b.steady_pass, True),
            ([("3", "8 MiB file, header first, vs a 2 KiB file, per file", "<= 1.10x", "")],
             b.large_files, True),
            ([("3c", "the same with a cold cache, vs " + opt.baseline_name, "<= 0.50x", "")],
             b.cold_large_files, True),
            ([("4", "time per file, %s to %s files, slowest / fastest"
               % (count(b.scaled(1000)), count(b.scaled(100000))), "<= 1.20x", "")],
             b.growth, False),
            ([("5m", "one %s file without header: peak memory" % b.big, "<= +4 MiB", ""),
              ("5t", "the same: time vs the floor reading it whole", "<= 1.50x", "")],
             b.big_file, False),
            ([("6", "%s files of 8 MiB without header, per file, vs the floor"
               % count(b.scaled(200)), "<= 1.50x", "")], b.plain_files, True),
        ]
        for row, delay_us in (("7", 500), ("8", 2000)):
            groups.append((
                [(row + "r", "slow file system, %g ms a request: rename pass, %s files"
                  % (delay_us / 1000, count(b.scaled(2000))),
                  "<= 0.75x the floor: 1.05x the bound", ""),
                 (row + "s", "the same, steady pass", "<= 0.30x the floor", "")],
                lambda pinned, d=delay_us: b.slow_passes(pinned, d), False))
        # Each client's rows by the letter after the number: 9 smbnetfs, 9g
        # GVFS, 9c rclone; the same targets for all three.
        for row, delay_us in (("9", 0), ("10", 500)):
            for client, letter, name in (("smbnetfs", "", "smbnetfs"), ("gvfs", "g", "GVFS"),
                                         ("rclone", "c", "rclone")):
                key = row + letter
                groups.append((
                    [(key + "r", "SMB (%s), %s: rename pass, %s files"
                      % (name, "%g ms a round trip" % (delay_us / 1000) if delay_us
                         else "no delay", count(b.scaled(400))), "reported", ""),
                     (key + "p", "the same, time per SMB request vs the floor's", "<= 1.05x",
                      ""),
                     (key + "s", "the same, steady pass", "<= 1.00x the floor", "")],
                    lambda pinned, d=delay_us, c=client: b.smb_passes(pinned, d, c), False))
        groups.append(([("12", "rename pass of row 1 with -k, vs the same without",
                         "<= 1.10x", "")], b.kept_pass, False))
        groups.append(([("11", "Windows build under Wine: rename pass, %s files"
                         % count(b.scaled(2000)), "reported", "")], b.wine_pass, False))
        # The tools measured: this build's, and the one beside it.
        tools = [("", b.tool, "", b.windows_tool)]
        if opt.beside:
            tools.append((opt.beside_name, opt.beside, "-" + re.sub(r"\W", "_", opt.beside_name),
                          opt.beside_windows or "%s: none given (--beside-windows)"
                          % opt.beside_name))
        # figures[config][tool][row]
        figures = [[{} for _ in tools] for _ in CONFIGS]
        failed = False
        for config in (0, 1):
            for lines, measure, on_two_cores in groups:
                if opt.rows and not any(l[0] in opt.rows or selection(l[0]) in opt.rows
                                        for l in lines):
                    continue
                if config == 1 and not on_two_cores:
                    continue
                for t, (tool_name, tool, tag, windows_tool) in enumerate(tools):
                    b.view, b.tool, b.tag, b.windows_tool = t, tool, tag, windows_tool
                    print("bench.py: row %s, %s%s (%.0f s in)" % (
                        lines[0][0], CONFIGS[config], ", " + tool_name if tool_name else "",
                        time.monotonic() - began), file=sys.stderr)
                    got = figures[config][t]
                    try:
                        for line, figure in zip(lines, measure(config == 1)):
                            got[line[0]] = figure
                    except Skipped as e:
                        print("bench.py: row %s skipped: %s" % (lines[0][0], e), file=sys.stderr)
                        for line in lines:
                            got[line[0]] = ("skipped", None, "skipped: %s" % e)
                    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
                        print("bench.py: row %s: %s" % (lines[0][0], e), file=sys.stderr)
                        for line in lines:
                            got[line[0]] = ("failed", None, str(e))
                        failed = True
        b.view, b.tool, b.tag, b.windows_tool = 0, *tools[0][1:]

        def cell(config, t, row):
            if row not in figures[config][t]:
                return "-"
            value, met, _ = figures[config][t][row]
            return value if met is None else value + ("  met" if met else "  MISSED")

        columns = [(config, t) for config in (0, 1) for t in range(len(tools))]
        heads = [CONFIGS[config] + (", " + tools[t][0] if t else "") for config, t in columns]
        width = max(18, max(len(h) for h in heads) + 1)
        print("\nvarnel benchmark: %d cores, data under %s; medians, the commands of a row side "
              "by side\nin rotating order (runs per command: see each row's line below)%s\n"
              % (os.cpu_count(), base, "; beside this build's tool, that of %s, in the same run"
                 % opt.beside_name if opt.beside else ""))
        print("%-4s %-62s %s %s" % ("row", "what", "".join(h.ljust(width) for h in heads),
                                    "target"))
        for lines, _, _ in groups:
            for row, what, target, pinned_target in lines:
                if figures[0][0].get(row, ("",))[0] == "skipped":
                    print("%-4s %-62s %s" % (row, what, figures[0][0][row][2]))
                elif any(row in figures[config][t] for config, t in columns):
                    if pinned_target:
                        # "<= 0.60x the floor", "<= 0.85x the floor": "<= 0.60x / 0.85x the floor"
                        target = target.replace("x ", "x / %s " % pinned_target.split()[1], 1)
                    print("%-4s %-62s %s %s" % (row, what, "".join(
                        cell(config, t, row).ljust(width) for config, t in columns), target))
        print()
        for config in (0, 1):
            for t in range(len(tools)):
                for lines, _, _ in groups:
                    for line in lines:
                        if line[0] in figures[config][t]:
                            print("%-4s %s: %s" % (line[0], heads[config * len(tools) + t],
                                                   figures[config][t][line[0]][2]))
        print("\n2 cores: hyperfine and all it starts pinned with taskset -c 0,1. Took %.0f s."
              % (time.monotonic() - began))
        if opt.quick:
            print("--quick: start-up weighs on so few files; the targets hold for the full run.")
        if opt.json:
            print("hyperfine's exports and report: " + opt.json)
        return 1 if failed else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def parse():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="folders ten times smaller, 3 rounds")
    p.add_argument("--reps", type=int, help="rounds per row (default 9, --quick 3)")
    p.add_argument("--rows", type=lambda s: set(s.split(",")), default=set(),
                   help="some rows only: 1,3c,... (1 is 1, 1a and 1b, 3 is 3 and 3c, 5 is 5m and 5t, "
                   "7 is 7r and 7s, 9 is 9r, 9p and 9s, 9g is 9gr, 9gp and 9gs)")
    p.add_argument("--json", type=os.path.abspath, help="keep hyperfine's exports in DIR")
    p.add_argument("--baseline", type=os.path.abspath, help="an earlier build (row 3c)")
    p.add_argument("--baseline-name", default="the baseline")
    p.add_argument("--build", type=os.path.abspath, default="build/release",
                   help="the release build (default build/release)")
    p.add_argument("--tool", type=os.path.abspath,
                   help="a varnel of another build, timed in place of the build's own against "
                   "the same floor, folders and file systems")
    p.add_argument("--windows-tool", type=os.path.abspath,
                   help="the varnel.exe of row 11 (default: the windows build beside --build, "
                   "BUILD/../windows/app/varnel.exe)")
    p.add_argument("--beside", type=os.path.abspath,
                   help="a varnel of another build, every row measured for it too, in the same "
                   "run")
    p.add_argument("--beside-name", default="the other build")
    p.add_argument("--beside-windows", type=os.path.abspath,
                   help="that build's varnel.exe, for row 11")
    opt = p.parse_args()
    opt.reps = max(1, opt.reps or (3 if opt.quick else 9))
    return opt


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "copy":
        copy_folder(sys.argv[2], sys.argv[3], sys.argv[4:] == ["--cold"])
        sys.exit(0)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    try:
        sys.exit(main(parse()))
    except KeyboardInterrupt:
        sys.exit("bench.py: interrupted")
