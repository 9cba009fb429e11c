#!/usr/bin/env python3
"""Mutation run over Varnel's production sources.

For each source file given, makes one small change at a time (a mutant),
rebuilds what the tests need in build/mutation, runs the test programs and
records whether a test failed (killed), none did (survived) or the change did
not compile. The file is restored after each mutant.

Mutants: relational operators swapped (< <= > >= == !=), && and || swapped,
a ! removed, integer literals +1, -1 and 0, true and false swapped,
`return x;` made `return {};`, a statement deleted, an if-condition forced
true or false.

    scripts/mutate.py app/renamer.cpp naming/target_name.cpp
    scripts/mutate.py --list app/renamer.cpp          # the mutants, nothing run
    scripts/mutate.py --only app/renamer.cpp#12 ...   # some mutants again
    scripts/mutate.py --max-per-file 60 --seed 1 FILE...
    scripts/mutate.py --reuse build/mutation/mutants.tsv FILE...  # go on after a stop
    scripts/mutate.py --programs unit --expect-killed --only FILE#N  # CI's smoke step

A file with more mutants than --max-per-file (50) gets a sample drawn in turn
from each of its functions, so that every function has some. The programs run
cheapest first and a mutant is killed by the first that fails (or times
out): the unit tests, then the end-to-end tests and the hardening tests
without the 100,000-file scale test (--scale adds it). They see a /tmp of
their own under build/mutation. The results go to build/mutation/mutants.tsv
(one row a mutant) and the survivors are printed at the end. Standard library
only.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "mutation")
TESTS = os.path.join(BUILD, "tests")

# Test programs, cheapest first: a mutant is killed by the first that fails.
# The end-to-end and hardening programs run the built tool. The scale test
# (100,000 files) takes longer than all the rest together and runs only when
# asked for (--scale), last, for what survived the rest.
PROGRAMS = [
    ("unit", ["varnel_unit_tests"], 20),
    ("e2e", ["varnel_e2e_tests"], 90),
    ("hardening", ["varnel_hardening_tests", "--gtest_filter=-ToolAtScale.*"], 90),
]
SCALE = ("scale", ["varnel_hardening_tests", "--gtest_filter=ToolAtScale.*"], 300)
UNIT_TARGETS = ["varnel_unit_tests"]
TOOL_TARGETS = ["varnel", "varnel_e2e_tests", "varnel_hardening_tests"]


# --------------------------------------------------------------------------
# Reading the source: what is code, which function a place belongs to.

def mask(text):
    """The text with comments, string and character literals and preprocessor
    lines blanked (same length, newlines kept), so that patterns only meet
    code."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if text[k] != "\n":
                    out[k] = " "
            i = j
            continue
        if c in "\"'":
            # A digit separator is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            # The quotes stay, the inside goes: "" and '' are still literals.
            for k in range(i + 1, min(j, n)):
                out[k] = "_" if text[k] != "\n" else "\n"
            i = j + 1
            continue
        i += 1
    return "".join(out)


def matching(masked, open_at):
    """Index of the bracket that closes the one at `open_at`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    closing = pairs[masked[open_at]]
    depth = 0
    for i in range(open_at, len(masked)):
        ch = masked[i]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                return i if ch == closing else -1
    return -1


def functions(masked):
    """(start, end, name) of each function body, by its braces."""
    result = []
    stack = []  # (kind, start, name)
    last_boundary = 0
    for i, ch in enumerate(masked):
        if ch == "{":
            header = masked[last_boundary:i]
            in_function = any(kind == "function" for kind, _, _ in stack)
            if in_function:
                stack.append(("block", i, None))
            elif re.search(r"\b(namespace|class|struct|enum|union)\b", header) and "(" not in header:
                stack.append(("container", i, None))
            elif "(" in header:
                m = re.search(r"([~\w:]+|operator\s*\S+?)\s*\(", header)
                stack.append(("function", i, m.group(1) if m else "?"))
            else:
                stack.append(("block", i, None))
            last_boundary = i + 1
        elif ch == "}":
            if stack:
                kind, start, name = stack.pop()
                if kind == "function":
                    result.append((start, i, name))
            last_boundary = i + 1
        elif ch == ";":
            last_boundary = i + 1
    return result


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


# --------------------------------------------------------------------------
# Making mutants. Each is (start, end, replacement, kind) over the whole text.

RELATIONAL = {
    "<": ["<=", ">="],
    "<=": ["<", ">"],
    ">": [">=", "<="],
    ">=": [">", "<"],
    "==": ["!="],
    "!=": ["=="],
}

DECLARATION = re.compile(
    r"^(?:(?:const|constexpr|static|inline|mutable|unsigned|signed|struct)\s+)*"
    r"[A-Za-z_][\w:]*(?:<[^;]*?>)?(?:\s*[*&]+\s*|\s+)(?:const\s+)?[A-Za-z_]\w*\s*(?:=|\(|\{|;|\[)")
NOT_STATEMENTS = ("return", "try", "using", "namespace", "template", "typedef", "static_assert",
                  "friend", "enum", "struct", "class", "public", "private", "protected")


def relational_mutants(masked):
    for m in re.finditer(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)", masked):
        for repl in RELATIONAL[m.group(1)]:
            yield m.start(1), m.end(1), repl, "relational"


def logical_mutants(masked):
    for m in re.finditer(r"(?<=\s)(&&|\|\|)(?=\s)", masked):
        yield m.start(1), m.end(1), "||" if m.group(1) == "&&" else "&&", "logical"
    for m in re.finditer(r"!(?!=)", masked):
        yield m.start(), m.end(), "", "negation removed"


def format_int(value, token):
    if token.lower().startswith("0x"):
        return "0x%X" % value if any(c.isupper() for c in token[2:]) else "0x%x" % value
    if len(token) > 1 and token.startswith("0"):
        return "0%o" % value if value else "0"
    return str(value)


def literal_mutants(masked):
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.])", masked):
        token = m.group(1)
        if token.lower().startswith("0x"):
            value = int(token, 16)
        elif len(token) > 1 and token.startswith("0"):
            value = int(token, 8)
        else:
            value = int(token)
        for new in sorted({value + 1, value - 1, 0} - {value}):
            if new < 0:
                continue
            yield m.start(1), m.end(1), format_int(new, token), "literal"
    for m in re.finditer(r"\b(true|false)\b", masked):
        yield m.start(), m.end(), "false" if m.group(1) == "true" else "true", "literal"


def return_mutants(masked):
    for m in re.finditer(r"\breturn\b", masked):
        i = m.end()
        depth = 0
        j = i
        while j < len(masked):
            ch = masked[j]
            if ch in "([{":
                depth += 1
            elif ch in ")]}":
                depth -= 1
                if depth < 0:
                    break
            elif ch == ";" and depth == 0:
                break
            j += 1
        if j >= len(masked) or masked[j] != ";":
            continue
        expr = masked[i:j].strip()
        # Those that are {} already, and true (the literal mutant makes it false).
        if not expr or expr in ("{}", "false", "true", "0", "nullptr", "std::nullopt", "0u"):
            continue
        yield i, j, " {}", "return {}"


def statement_mutants(masked, bodies):
    """Statements that begin a line, deleted (made an empty block), one at a
    time; a label, `else` or a control header before them on the line stays."""
    lines = masked.split("\n")
    offsets = []
    pos = 0
    for line in lines:
        offsets.append(pos)
        pos += len(line) + 1
    previous = ""
    for number, line in enumerate(lines):
        code = line.strip()
        start = offsets[number] + (len(line) - len(line.lstrip()))
        inside = any(s < start < e for s, e, _ in bodies)
        begins = previous == "" or previous[-1] in ";{}:" or previous.endswith(")") or \
            previous.endswith("else")
        if code:
            previous = code
        if not code or not inside or not begins:
            continue
        # Keep what leads to the statement on this line.
        lead = re.match(r"^(?:case\b[^:]*:(?!:)\s*|default:\s*|else\s+)?", code).group(0)
        header = re.match(r"^(?:else\s+)?(?:if|for|while)\s*\(", code[len(lead):])
        if header:
            open_at = start + len(lead) + header.end() - 1
            close_at = matching(masked, open_at)
            if close_at < 0:
                continue
            body_start = close_at + 1
        else:
            body_start = start + len(lead)
        # The statements that follow, up to the end of the line's statement.
        i = body_start
        while i < len(masked) and masked[i] in " \t":
            i += 1
        while i < len(masked) and masked[i] not in "\n}":
            if masked[i] == "{":
                break
            j, depth = i, 0
            while j < len(masked):
                ch = masked[j]
                if ch in "([{":
                    depth += 1
                elif ch in ")]}":
                    depth -= 1
                    if depth < 0:
                        break
                elif ch == ";" and depth == 0:
                    break
                j += 1
            if j >= len(masked) or masked[j] != ";":
                break
            statement = masked[i:j + 1].strip()
            word = re.match(r"\w*", statement).group(0)
            if statement != ";" and word not in NOT_STATEMENTS and not DECLARATION.match(statement) \
                    and not re.match(r"^(if|for|while|switch|do|case|default|else)\b", statement):
                yield i, j + 1, "{}", "statement deleted"
            i = j + 1
            while i < len(masked) and masked[i] in " \t":
                i += 1


def condition_mutants(text, masked):
    for m in re.finditer(r"\bif\s*(?:constexpr\s*)?\(", masked):
        open_at = m.end() - 1
        close_at = matching(masked, open_at)
        if close_at < 0:
            continue
        inner = masked[open_at + 1:close_at]
        # A condition that declares what its branch uses keeps the declaration.
        decl = inner.split(";")[0] if ";" in inner else inner
        if DECLARATION.match(decl.strip()) and "=" in decl:
            decl = text[open_at + 1:open_at + 1 + len(decl)]
            for forced in ("true", "false"):
                yield open_at + 1, close_at, decl + "; " + forced, "if forced " + forced
        else:
            for forced in ("true", "false"):
                yield open_at + 1, close_at, forced, "if forced " + forced


def mutants_of(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    masked = mask(text)
    bodies = functions(masked)
    found = []
    for gen in (relational_mutants(masked), logical_mutants(masked), literal_mutants(masked),
                return_mutants(masked), statement_mutants(masked, bodies),
                condition_mutants(text, masked)):
        found.extend(gen)
    found.sort(key=lambda m: (m[0], m[1], m[3], m[2]))
    result = []
    seen = set()
    for start, end, repl, kind in found:
        if (start, end, repl) in seen or text[start:end] == repl:
            continue
        seen.add((start, end, repl))
        owner = "<file scope>"
        for s, e, name in bodies:
            if s < start < e:
                owner = name
        result.append({
            "id": "%s#%d" % (os.path.relpath(path, ROOT), len(result)),
            "file": os.path.relpath(path, ROOT),
            "line": line_of(text, start),
            "kind": kind,
            "function": owner,
            "start": start,
            "end": end,
            "replacement": repl,
            "before": " ".join(text[start:end].split()),
        })
    return text, result


def sample(mutants, budget, rng):
    """At most `budget` mutants, drawn round-robin over the functions (and
    within a function over the kinds), so that every function has some."""
    if len(mutants) <= budget:
        return list(mutants)
    groups = {}
    for m in mutants:
        groups.setdefault(m["function"], {}).setdefault(m["kind"], []).append(m)
    queues = {}
    for fn, kinds in groups.items():
        for lst in kinds.values():
            rng.shuffle(lst)
        order = list(kinds)
        rng.shuffle(order)
        queue = []
        while any(kinds[k] for k in order):
            for k in order:
                if kinds[k]:
                    queue.append(kinds[k].pop())
        queues[fn] = queue
    chosen = []
    names = sorted(queues)
    rng.shuffle(names)
    while len(chosen) < budget and any(queues[n] for n in names):
        for n in names:
            if queues[n] and len(chosen) < budget:
                chosen.append(queues[n].pop(0))
    chosen.sort(key=lambda m: m["start"])
    return chosen


# --------------------------------------------------------------------------
# Running.

CHILD = []  # the process group running now, ended with us


def run(cmd, timeout, cwd=ROOT, env=None):
    """(return code or None on timeout, output). The whole process group goes
    at the timeout: test programs start the tool."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    CHILD.append(proc)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        return None, out.decode("utf-8", "replace")
    finally:
        # Interrupted, a compiler left running could write a mutant's object
        # after the source is restored: it goes first.
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        CHILD.remove(proc)


def private_tmp():
    """Test programs see a /tmp of their own inside the build tree (a private
    mount namespace when we may make one), so that what a killed run leaves
    behind is wiped here and nowhere else."""
    tmp = os.path.join(BUILD, "tmp")
    os.makedirs(tmp, exist_ok=True)
    os.chmod(tmp, 0o1777)
    # A tree under /tmp would be hidden by the mount itself.
    real = os.path.realpath(BUILD)
    if real == "/tmp" or real.startswith("/tmp/"):
        return tmp, False
    probe = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount --bind "$0" /tmp', tmp]
    try:
        usable = subprocess.run(probe, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        usable = False
    return tmp, usable


def wipe(tmp):
    for name in os.listdir(tmp):
        path = os.path.join(tmp, name)
        subprocess.run(["chmod", "-R", "u+rwx", path], stderr=subprocess.DEVNULL)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)


def test(tmp, namespaced):
    """('killed', by what), ('survived', '') or ('no compile', ''). The tool
    and the programs that run it are built only for what the unit tests left
    alive."""
    tool_built = False
    for label, argv, timeout in PROGRAMS:
        if label != "unit" and not tool_built:
            if not build(TOOL_TARGETS)[0]:
                return "no compile", ""
            tool_built = True
        program = [os.path.join(TESTS, argv[0])] + argv[1:]
        env = dict(os.environ, TMPDIR=tmp)
        if namespaced:
            program = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" /tmp && shift && exec "$@"', tmp, "_"] + program
        code, out = run(program, timeout, cwd=TESTS, env=env)
        wipe(tmp)
        if code is None:
            return "killed", label + ": timeout"
        if code != 0:
            failed = re.findall(r"^\[  FAILED  \] (\S+)", out, re.M)
            return "killed", label + ": " + (failed[0] if failed else "status %d" % code)
    return "survived", ""


def build(targets):
    code, out = run(["cmake", "--build", BUILD, "--target"] + targets + ["-j8"], 600)
    return code == 0, out


def configure():
    # A warning is no verdict: a mutant that leaves a name unused still runs,
    # also where VARNEL_WERROR makes the presets' warnings errors.
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        code, out = run(["cmake", "--preset", "default", "-B", BUILD,
                         "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF"], 600)
        if code != 0:
            sys.exit("configure failed:\n" + out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--max-per-file", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--list", action="store_true", help="print the mutants, run nothing")
    parser.add_argument("--only", action="append", default=[], help="FILE#N: run this mutant")
    parser.add_argument("--out", default=os.path.join(BUILD, "mutants.tsv"))
    parser.add_argument("--scale", action="store_true", help="run the scale test too")
    parser.add_argument("--reuse", help="a results file of an earlier run: its mutants are "
                        "not run again (the source must be unchanged since)")
    parser.add_argument("--programs", default=",".join(p[0] for p in PROGRAMS),
                        help="the test programs to run, of: unit,e2e,hardening")
    parser.add_argument("--expect-killed", action="store_true",
                        help="exit status 1 unless every mutant run was killed")
    args = parser.parse_args()

    files = list(dict.fromkeys(args.files + [o.split("#")[0] for o in args.only]))
    if not files:
        parser.error("no source file given")
    rng = random.Random(args.seed)
    plan = []
    originals = {}
    for rel in files:
        path = os.path.join(ROOT, rel)
        text, mutants = mutants_of(path)
        originals[rel] = text
        if args.only:
            picked = [m for m in mutants if m["id"] in args.only]
        else:
            picked = sample(mutants, args.max_per_file, rng)
        fns = sorted({m["function"] for m in mutants})
        print("%s: %d mutants, %d chosen, functions %d" % (rel, len(mutants), len(picked), len(fns)),
              file=sys.stderr)
        plan.extend(picked)
    if args.list:
        for m in plan:
            print("%s\t%s:%d\t%s\t%s\t%r -> %r" % (m["id"], m["file"], m["line"], m["function"],
                                                  m["kind"], m["before"], m["replacement"]))
        return 0

    chosen = args.programs.split(",")
    if set(chosen) - {p[0] for p in PROGRAMS}:
        parser.error("unknown test program in --programs " + args.programs)
    PROGRAMS[:] = [p for p in PROGRAMS if p[0] in chosen] + ([SCALE] if args.scale else [])
    reused = {}
    if args.reuse:
        with open(args.reuse, encoding="utf-8") as f:
            next(f)
            for row in f:
                cells = row.rstrip("\n").split("\t")
                reused[cells[0]] = cells
    targets = UNIT_TARGETS + (TOOL_TARGETS if any(p[0] != "unit" for p in PROGRAMS) else [])
    configure()
    ok, out = build(targets)
    if not ok:
        sys.exit("the unmutated tree does not build:\n" + out)
    tmp, namespaced = private_tmp()
    verdict, by = test(tmp, namespaced)
    if verdict != "survived":
        sys.exit("the unmutated tree fails its tests (%s)" % by)

    def restore(rel):
        with open(os.path.join(ROOT, rel), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(originals[rel])

    def on_signal(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    rows = []
    began = time.time()
    try:
        for n, m in enumerate(plan, 1):
            rel = m["file"]
            if m["id"] in reused:
                m["verdict"], m["by"] = reused[m["id"]][6], reused[m["id"]][7]
                rows.append(m)
                continue
            text = originals[rel]
            mutated = text[:m["start"]] + m["replacement"] + text[m["end"]:]
            with open(os.path.join(ROOT, rel), "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(mutated)
            try:
                ok, _ = build(UNIT_TARGETS)
                if not ok:
                    verdict, by = "no compile", ""
                else:
                    verdict, by = test(tmp, namespaced)
            finally:
                restore(rel)
            m["verdict"], m["by"] = verdict, by
            rows.append(m)
            print("[%d/%d %4.0fs] %-28s %-10s %s:%d %s %r -> %r %s" % (
                n, len(plan), time.time() - began, m["id"], verdict, rel, m["line"], m["kind"],
                m["before"], m["replacement"], by), file=sys.stderr, flush=True)
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
    finally:
        for rel in originals:
            restore(rel)
            # Newer than any object built from a mutant of it.
            os.utime(os.path.join(ROOT, rel))
            # The safety net: a file that had no change of its own before the
            # run is made the committed one again.
            head = subprocess.run(["git", "show", "HEAD:" + rel], cwd=ROOT,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if head.returncode == 0 and head.stdout.decode("utf-8", "surrogateescape") == originals[rel]:
                subprocess.run(["git", "checkout", "--", rel], cwd=ROOT)
        build(targets)

    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("id\tfile:line\tfunction\tkind\tbefore\tafter\tverdict\tby\n")
        for m in rows:
            f.write("%s\t%s:%d\t%s\t%s\t%s\t%s\t%s\t%s\n" % (
                m["id"], m["file"], m["line"], m["function"], m["kind"], m["before"],
                m["replacement"], m["verdict"], m["by"]))
    counts = {}
    for m in rows:
        counts[m["verdict"]] = counts.get(m["verdict"], 0) + 1
    print("\n" + ", ".join("%s %d" % kv for kv in sorted(counts.items())), file=sys.stderr)
    survivors = [m for m in rows if m["verdict"] == "survived"]
    for m in survivors:
        print("survived %s %s:%d %s %r -> %r" % (m["id"], m["file"], m["line"], m["kind"],
                                               m["before"], m["replacement"]))
    if args.expect_killed and (len(rows) < len(plan) or any(m["verdict"] != "killed" for m in rows)):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
