#!/usr/bin/env python3
"""The benchmark of varnel: makes folders of made-up declarations under
$TMPDIR, has hyperfine time whole runs of the tool and of the floor program
side by side, and prints the figures against their targets, on the whole
machine and pinned to two cores. bench/run.sh builds the programs and starts it.

    bench.py [--quick] [--reps N] [--rows 1,3c,...] [--json DIR]
             [--baseline PATH [--baseline-name NAME]] [--build DIR]
    bench.py copy MASTER DIR [--cold]

"copy" is the step hyperfine runs before each timed run of a rename pass: a
fresh copy of a folder made of hard links (no data copied: the contents stay
in the page cache), written back to disk, and with --cold each file dropped
from the page cache."""

import argparse
import ctypes
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

KIB, MIB, GIB = 1024, 1024**2, 1024**3
ROW_BUDGET = 40  # seconds: a row's rounds beyond its least only within this
CONFIGS = ["full machine", "2 cores"]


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


def median(values):
    return statistics.median(values)


def ms(s): return "%.1f ms" % (s * 1e3)
def us(s): return "%.1f us" % (s * 1e6)
def times(r): return "%.2fx" % r
def count(n): return "{:,}".format(n)
def at_most(ratio, target, detail): return (times(ratio), ratio <= target, detail)


class Bench:
    def __init__(self, opt, root, results):
        self.opt, self.root, self.results = opt, root, results
        self.tool = os.path.join(opt.build, "app", "varnel")
        bench = os.path.join(opt.build, "bench")
        self.floor, self.peak, self.make = (os.path.join(bench, p) for p in (
            "varnel_floor", "varnel_peak", "varnel_make_folder"))
        self.scale = 10 if opt.quick else 1
        self.big = "128 MiB" if opt.quick else "1 GiB"
        self.empty = os.path.join(root, "empty")
        self.masters = {}
        os.makedirs(self.empty)

    def scaled(self, n):
        return n // self.scale

    def master(self, label, mix, n, size, vary, seeds):
        if label not in self.masters:
            print("varnel_bench: writing %s (%s files)" % (label, count(n)), file=sys.stderr)
            folder = os.path.join(self.root, label)
            subprocess.run([self.make, folder, mix, str(n), str(size), "vary" if vary else "same",
                            str(seeds[0]), str(seeds[1])], check=True)
            self.masters[label] = Master(folder)
        return self.masters[label]

    def rename_folder(self): return self.master("rename", "renamed", self.scaled(20000), 2 * KIB, True, (11, 12))
    # As many files as the folder of 8 MiB files: what a file's size costs is
    # measured, not what a larger folder costs (row 4).
    def small_folder(self): return self.master("small", "renamed", self.scaled(200), 2 * KIB, True, (21, 22))
    def large_folder(self): return self.master("large", "renamed", self.scaled(200), 8 * MIB, False, (23, 24))
    def plain_folder(self): return self.master("plain", "plain", self.scaled(200), 8 * MIB, False, (51, 52))

    def real_folder(self, i):
        n = self.scaled([1000, 10000, 100000][i])
        return self.master("real%d" % n, "real", n, 2 * KIB, True, (31 + i, 41 + i))

    def big_folder(self):
        return self.master("big", "plain", 1, 128 * MIB if self.opt.quick else GIB, False, (61, 62))

    def run_dir(self, name):
        return os.path.join(self.root, "run-" + name)

    def fresh(self, m, folder, cold=False):
        """The prepare step of a command that runs in a fresh copy of `m`."""
        return shlex.join([sys.executable, os.path.abspath(__file__), "copy", m.dir, folder] +
                          (["--cold"] if cold else []))

    def rounds(self, row, pinned, jobs, check, factor=1, least=3):
        """Runs hyperfine round after round over `jobs` (name, argv, prepare),
        one timed run of each per round, one warm-up run each in the first;
        each round starts one command further on, so that none always runs
        first. The runs of each command; a run that failed fails the row."""
        label = ("2cores-" if pinned else "full-") + row
        fewest, most = min(self.opt.reps, least), factor * self.opt.reps
        runs = {name: [] for name, _, _ in jobs}
        began = time.monotonic()
        for r in range(most):
            spent = time.monotonic() - began
            if r >= max(fewest, 1) and spent * (r + 1) / r > ROW_BUDGET:
                break
            export = os.path.join(self.results, "%s-%d.json" % (label, r + 1))
            args = (["taskset", "-c", "0,1"] if pinned else []) + [
                "hyperfine", "--shell=none", "--style", "basic", "--ignore-failure", "--runs", "1",
                "--warmup", "1" if r == 0 else "0", "--export-json", export]
            for name, argv, prepare in jobs[r % len(jobs):] + jobs[:r % len(jobs)]:
                args += ["--command-name", name]
                if any(j[2] for j in jobs):
                    args += ["--prepare", prepare or "true"]
                args.append(shlex.join(argv))
            with open(os.path.join(self.results, "hyperfine.log"), "a") as log:
                subprocess.run(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
            with open(export, encoding="utf-8") as f:
                for result in json.load(f)["results"]:
                    if any(code != 0 for code in result["exit_codes"]):
                        raise RuntimeError("%s exited with status %s" % (
                            result["command"], result["exit_codes"]))
                    runs[result["command"]] += result["times"]
            check()
        # Copies are made afresh for each run; the last ones are not kept.
        for name in os.listdir(self.root):
            if name.startswith("run-"):
                shutil.rmtree(os.path.join(self.root, name))
        return runs

    @staticmethod
    def per_file(seconds, start_up, m):
        return (seconds - start_up) / m.files

    # Row 1: every file of a folder renamed.
    def rename_pass(self, pinned):
        m = self.rename_folder()
        a, b = self.run_dir("varnel"), self.run_dir("floor")
        r = self.rounds("row1", pinned, [("varnel", [self.tool, a], self.fresh(m, a)),
                                         ("floor", [self.floor, b, "rename", m.table], self.fresh(m, b))],
                        lambda: (expect_names(a, m.expected, "varnel"),
                                 expect_names(b, m.expected, "the floor")))
        v, f = median(r["varnel"]), median(r["floor"])
        return [at_most(v / f, 0.8, "varnel %s, the floor (list, open, read, close, rename) %s; %d runs each"
                        % (ms(v), ms(f), len(r["varnel"])))]

    # Row 2: the same folder once every file bears its name.
    def steady_pass(self, pinned):
        m = self.rename_folder()
        folder = os.path.join(self.root, "steady")
        if not os.path.exists(folder):
            copy_folder(m.dir, folder, False)
            subprocess.run([self.tool, folder], stdout=subprocess.DEVNULL, check=True)
            expect_names(folder, m.expected, "varnel")
            sync_file_system(folder)
        r = self.rounds("row2", pinned, [("varnel", [self.tool, folder], None),
                                         ("floor", [self.floor, folder, "read"], None)],
                        lambda: expect_names(folder, m.expected, "a steady pass"))
        v, f = median(r["varnel"]), median(r["floor"])
        return [at_most(v / f, 0.85 if pinned else 0.6, "varnel %s, the floor (list, open, read, close) %s; %d runs each"
                        % (ms(v), ms(f), len(r["varnel"])))]

    # Row 3: an 8 MiB file whose header comes first against a 2 KiB one, per
    # file, with what a run in an empty folder costs taken off both.
    def large_files(self, pinned):
        small, large = self.small_folder(), self.large_folder()
        d = {k: self.run_dir(k) for k in ("varnel-small", "varnel-large", "floor-small", "floor-large")}
        r = self.rounds("row3", pinned, [
            ("varnel-empty", [self.tool, self.empty], None),
            ("varnel-small", [self.tool, d["varnel-small"]], self.fresh(small, d["varnel-small"])),
            ("varnel-large", [self.tool, d["varnel-large"]], self.fresh(large, d["varnel-large"])),
            ("floor-empty", [self.floor, self.empty, "rename", small.table], None),
            ("floor-small", [self.floor, d["floor-small"], "rename", small.table], self.fresh(small, d["floor-small"])),
            ("floor-large", [self.floor, d["floor-large"], "rename", large.table], self.fresh(large, d["floor-large"]))],
            lambda: [expect_names(d[k], (small if k.endswith("small") else large).expected, k) for k in d],
            factor=3)
        ve, fe = median(r["varnel-empty"]), median(r["floor-empty"])
        vl, vs = self.per_file(median(r["varnel-large"]), ve, large), self.per_file(median(r["varnel-small"]), ve, small)
        fl, fs = self.per_file(median(r["floor-large"]), fe, large), self.per_file(median(r["floor-small"]), fe, small)
        return [at_most(vl / vs, 1.1, "varnel %s per 8 MiB file, %s per 2 KiB file (start-up %s taken off); "
                        "the floor %s (%s / %s); %d runs each" % (us(vl), us(vs), ms(ve), times(fl / fs),
                                                                 us(fl), us(fs), len(r["varnel-large"])))]

    # Row 3c: the same large files with none of their pages cached, against
    # the baseline build.
    def cold_large_files(self, pinned):
        large = self.large_folder()
        vl, bl, fl = self.run_dir("varnel-cold"), self.run_dir("baseline-cold"), self.run_dir("floor-cold")
        jobs = [("varnel-empty", [self.tool, self.empty], None),
                ("varnel-cold", [self.tool, vl], self.fresh(large, vl, True)),
                ("floor-empty", [self.floor, self.empty, "rename", large.table], None),
                ("floor-cold", [self.floor, fl, "rename", large.table], self.fresh(large, fl, True))]
        baseline = self.opt.baseline
        if baseline:
            # The baseline takes no folder: a shell enters it, in both commands,
            # so that its cost goes with the start-up.
            def in_dir(folder): return ["sh", "-c", 'cd "$1" && exec "$2"', "sh", folder, baseline]
            jobs += [("baseline-empty", in_dir(self.empty), None),
                     ("baseline-cold", in_dir(bl), self.fresh(large, bl, True))]
        r = self.rounds("row3c", pinned, jobs,
                        lambda: (expect_names(vl, large.expected, "varnel"),
                                 baseline and expect_names(bl, large.expected, baseline)),
                        factor=3)
        v = self.per_file(median(r["varnel-cold"]), median(r["varnel-empty"]), large)
        f = self.per_file(median(r["floor-cold"]), median(r["floor-empty"]), large)
        rest = "the floor %s; %d runs each" % (us(f), len(r["varnel-cold"]))
        if not baseline:
            return [(us(v), None, "varnel %s per file; %s; no --baseline" % (us(v), rest))]
        b = self.per_file(median(r["baseline-cold"]), median(r["baseline-empty"]), large)
        return [at_most(v / b, 0.5, "per file, start-up taken off: varnel %s, %s %s, %s"
                        % (us(v), self.opt.baseline_name, us(b), rest))]

    # Row 4: time per file from a small folder to a very large one.
    def growth(self, pinned):
        folders = [self.real_folder(i) for i in range(3)]
        jobs = [("varnel-empty", [self.tool, self.empty], None),
                ("floor-empty", [self.floor, self.empty, "rename", folders[0].table], None)]
        for m in folders:
            for who, argv in (("varnel", [self.tool]), ("floor", [self.floor])):
                d = self.run_dir("%s-%d" % (who, m.files))
                jobs.append(("%s-%d" % (who, m.files), argv + [d] + (["rename", m.table] if who == "floor" else []),
                             self.fresh(m, d)))
        r = self.rounds("row4", pinned, jobs, lambda: [
            expect_names(self.run_dir("%s-%d" % (who, m.files)), m.expected, who)
            for m in folders for who in ("varnel", "floor")], least=5)
        ve, fe = median(r["varnel-empty"]), median(r["floor-empty"])
        v = [self.per_file(median(r["varnel-%d" % m.files]), ve, m) for m in folders]
        f = [self.per_file(median(r["floor-%d" % m.files]), fe, m) for m in folders]
        return [at_most(max(v) / min(v), 1.2, "per file at %s files, start-up taken off: varnel %s; the floor %s (%s); %d runs each"
                        % (" / ".join(count(m.files) for m in folders), " / ".join(map(us, v)),
                           " / ".join(map(us, f)), times(max(f) / min(f)), len(r["varnel-empty"])))]

    # Row 5: one file without a header, of 1 GiB: peak memory against that in
    # an empty folder, time against the floor reading it whole.
    def big_file(self, pinned):
        big = self.big_folder()
        label = "2cores" if pinned else "full"
        in_empty, in_big = (os.path.join(self.results, "%s-row5-%s.peaks" % (label, w)) for w in ("empty", "big"))
        for p in (in_empty, in_big):
            if os.path.exists(p):
                os.remove(p)
        r = self.rounds("row5", pinned, [("varnel-empty", [self.peak, in_empty, self.tool, self.empty], None),
                                         ("varnel", [self.peak, in_big, self.tool, big.dir], None),
                                         ("floor", [self.floor, big.dir, "read-whole"], None)],
                        lambda: expect_names(big.dir, big.expected, "varnel"))
        v, f = median(r["varnel"]), median(r["floor"])

        def peak_kib(path):
            with open(path) as f:
                return median([int(line.split()[0]) for line in f])
        e, b = peak_kib(in_empty), peak_kib(in_big)
        more = (b - e) / 1024
        return [("%+.1f MiB" % more, more <= 4.0, "peak resident %.1f MiB with the %s file, %.1f MiB in an empty folder"
                 % (b / 1024, self.big, e / 1024)),
                at_most(v / f, 1.5, "varnel %s, the floor reading it whole %s; %d runs each" % (ms(v), ms(f), len(r["varnel"])))]

    # Row 6: many files without a header, against the floor reading them whole.
    def plain_files(self, pinned):
        plain = self.plain_folder()
        r = self.rounds("row6", pinned, [("varnel-empty", [self.tool, self.empty], None),
                                         ("varnel", [self.tool, plain.dir], None),
                                         ("floor-empty", [self.floor, self.empty, "read-whole"], None),
                                         ("floor", [self.floor, plain.dir, "read-whole"], None)],
                        lambda: expect_names(plain.dir, plain.expected, "varnel"))
        v = self.per_file(median(r["varnel"]), median(r["varnel-empty"]), plain)
        f = self.per_file(median(r["floor"]), median(r["floor-empty"]), plain)
        return [at_most(v / f, 1.5, "per file, start-up taken off: varnel %s, the floor reading it whole %s; %d runs each"
                        % (us(v), us(f), len(r["varnel"])))]


def main(opt):
    began = time.monotonic()
    base = os.environ.get("TMPDIR") or "/tmp"
    scratch = tempfile.mkdtemp(prefix="varnel-bench-", dir=base)
    try:
        results = opt.json or os.path.join(scratch, "results")
        os.makedirs(results, exist_ok=True)
        b = Bench(opt, os.path.join(scratch, "data"), results)
        # (lines: id, what, targets on the whole machine and on 2 cores), what measures them, on 2 cores too
        groups = [
            ([("1", "rename pass, %s files of 2 KiB, all renamed" % count(b.scaled(20000)), "<= 0.80x the floor", "")],
             b.rename_pass, True),
            ([("2", "steady pass: the same folder, all named already", "<= 0.60x the floor", "<= 0.85x the floor")],
             b.steady_pass, True),
            ([("3", "8 MiB file, header first, vs a 2 KiB file, per file", "<= 1.10x", "")], b.large_files, True),
            ([("3c", "the same with a cold cache, vs " + opt.baseline_name, "<= 0.50x", "")], b.cold_large_files, True),
            ([("4", "time per file, %s to %s files, slowest / fastest" % (count(b.scaled(1000)), count(b.scaled(100000))),
               "<= 1.20x", "")], b.growth, False),
            ([("5m", "one %s file without header: peak memory" % b.big, "<= +4 MiB", ""),
              ("5t", "the same: time vs the floor reading it whole", "<= 1.50x", "")], b.big_file, False),
            ([("6", "%s files of 8 MiB without header, per file, vs the floor" % count(b.scaled(200)), "<= 1.50x", "")],
             b.plain_files, True),
        ]
        figures = [{}, {}]
        failed = False
        for config in (0, 1):
            for lines, measure, on_two_cores in groups:
                if opt.rows and not any(l[0] in opt.rows or l[0][0] in opt.rows for l in lines):
                    continue
                if config == 1 and not on_two_cores:
                    continue
                print("varnel_bench: row %s, %s (%.0f s in)" % (lines[0][0], CONFIGS[config],
                                                               time.monotonic() - began), file=sys.stderr)
                try:
                    for line, figure in zip(lines, measure(config == 1)):
                        figures[config][line[0]] = figure
                except (RuntimeError, OSError, subprocess.CalledProcessError, KeyError, ValueError) as e:
                    print("varnel_bench: row %s: %s" % (lines[0][0], e), file=sys.stderr)
                    for line in lines:
                        figures[config][line[0]] = ("failed", None, str(e))
                    failed = True

        def cell(config, row):
            if row not in figures[config]:
                return "-"
            value, met, _ = figures[config][row]
            return value if met is None else value + ("  met" if met else "  MISSED")

        print("\nvarnel benchmark: %d cores, data under %s; medians, the commands of a row side by side\n"
              "in rotating order (runs per command: see each row's line below)\n" % (os.cpu_count(), base))
        print("%-3s %-62s %-18s %-18s %s" % ("row", "what", CONFIGS[0], CONFIGS[1], "target"))
        for lines, _, _ in groups:
            for row, what, target, pinned_target in lines:
                if row in figures[0] or row in figures[1]:
                    if pinned_target:
                        # "<= 0.60x the floor" and "<= 0.85x the floor": "<= 0.60x / 0.85x the floor"
                        target = target.replace("x ", "x / %s " % pinned_target.split()[1], 1)
                    print("%-3s %-62s %-18s %-18s %s" % (row, what, cell(0, row), cell(1, row), target))
        print()
        for config in (0, 1):
            for lines, _, _ in groups:
                for line in lines:
                    if line[0] in figures[config]:
                        print("%-3s %s: %s" % (line[0], CONFIGS[config], figures[config][line[0]][2]))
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
    p.add_argument("--quick", action="store_true", help="folders ten times smaller, 3 rounds a row")
    p.add_argument("--reps", type=int, help="rounds per row (default 9, --quick 3)")
    p.add_argument("--rows", type=lambda s: set(s.split(",")), default=set(), help="some rows only: 1,3c,...")
    p.add_argument("--json", type=os.path.abspath, help="keep hyperfine's exports and report in DIR")
    p.add_argument("--baseline", type=os.path.abspath, help="an earlier build of the tool (row 3c)")
    p.add_argument("--baseline-name", default="the baseline")
    p.add_argument("--build", type=os.path.abspath, default="build/release", help="the release build")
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
        sys.exit("varnel_bench: interrupted")
