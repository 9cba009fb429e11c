#!/usr/bin/env python3
"""Fails when a document cites a test that does not exist: a renamed or removed
test must not stay cited as proof, nor a name that never was one.

A test is cited in backticks: `Suite.Name`, `Suite.*`, a parameterized one by
its whole name (`Instance/Suite.Name/param`, `Instance/Suite.*`), and after one
such, `.../param` for the same test with another parameter. A case of a table
is cited as a quoted name after its suite (`ToolScenario` "an empty
directory"), a CTest test by its name (`readme_txt`) after "test"/"tests" or in
a passage that begins with *Tests:* or *Test:*. Refused: a name no program
lists and no test source defines, a name with `/` that is no parameterized
test's, a test name without backticks, a case name no test of that suite has,
and a CTest name (or program) that the project's CMake files do not define.

The tests the programs list are those of this platform; those of the other one
(the Windows unit tests) are read from the test sources, as are the names of
the cases a table gives.

Usage: cited_tests.py --root SOURCE_DIR DOCUMENT... -- TEST_PROGRAM...
       cited_tests.py --self-test
"""
import os
import re
import subprocess
import sys

WORD = r"[A-Z][A-Za-z0-9]*"
# A test's name in backticks: [Instance/]Suite.(Name|*)[/param], or .../param.
NAME = re.compile(r"^(?:(%s)/)?(%s)\.(\*|%s)(?:/(\w+))?$" % (WORD, WORD, WORD))
SAME_TEST = re.compile(r"^\.\.\./(\w+)$")
# A suite's name alone: a small letter in it, so that LANG is none.
SUITE = re.compile(r"^[A-Z][A-Za-z0-9]*[a-z][A-Za-z0-9]*$")
SNAKE = re.compile(r"^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$")
# A test's name outside backticks: both words with a small letter, so that
# neither README.md nor an abbreviation is one, and no "**Heading.**".
BARE = re.compile(r"(?<![\w/.\-])((?:%s/)?[A-Z][A-Za-z0-9]*[a-z][A-Za-z0-9]*\."
                  r"(?:\*(?!\*)|[A-Z][A-Za-z0-9]*[a-z][A-Za-z0-9]*))(?![\w])" % WORD)
QUOTED = re.compile(r'"([^"]+)"')
PASSAGE = re.compile(r"\*Tests?:\*")
# A CTest name is one right after these words, or, in a passage, one that
# goes on a list of citations.
AFTER_TEST = re.compile(r"(?:\btests?|\bCTest|\bfixture|\btargets?|\*Tests?:\*)\s*\(?\s*$",
                        re.IGNORECASE)
AFTER_LISTED = re.compile(r"(?:[,;]|(?:^|\s)(?:and|or))\s*\(?\s*$")
CASE_NEXT = re.compile(r'^\s*(?:cases?\s+)?"')
ITEM = re.compile(r"^\s*(?:[-*]|\d+\.)\s")


class Known:
    def __init__(self):
        self.tests = set()    # Suite.Name, Instance/Suite.Name, Instance/Suite.Name/param
        self.suites = set()   # Suite, Instance/Suite
        self.cases = {}       # Suite -> the names of its cases
        self.ctest = set()    # CTest names and programs

    def add_test(self, instance, suite, name, param=None):
        self.suites.add(suite)
        self.tests.add("%s.%s" % (suite, name))
        if instance:
            self.suites.add("%s/%s" % (instance, suite))
            self.tests.add("%s/%s.%s" % (instance, suite, name))
            if param is not None:
                self.tests.add("%s/%s.%s/%s" % (instance, suite, name, param))

    def add_listing(self, out):
        """What a GoogleTest program prints for --gtest_list_tests."""
        instance = suite = None
        for line in out.splitlines():
            if not line.strip():
                continue
            if not line.startswith(" "):
                m = re.match(r"^(?:(\w+)/)?(\w+)\.(?:\s+#.*)?$", line)
                instance, suite = (m.group(1), m.group(2)) if m else (None, None)
                continue
            if suite is None:
                continue
            m = re.match(r"^\s+(\w+)(?:/(\w+))?(?:\s+# GetParam\(\) = (.*))?$", line)
            if not m:
                continue
            self.add_test(instance, suite, m.group(1), m.group(2))
            if m.group(3) is not None:
                self.cases.setdefault(suite, set()).add(m.group(3).strip())

    def add_source(self, text):
        """A test source: its tests, and the names its tables give their cases."""
        for m in re.finditer(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST)\(\s*(\w+)\s*,\s*(\w+)\s*\)",
                             text):
            self.add_test(None, m.group(1), m.group(2))
        parameterized = set(re.findall(r"\bTEST_P\(\s*(\w+)\s*,", text))
        for m in re.finditer(r"\bINSTANTIATE_TEST_SUITE_P\(\s*(\w+)\s*,\s*(\w+)\s*,", text):
            parameterized.add(m.group(2))
            self.suites.add("%s/%s" % (m.group(1), m.group(2)))
            for t in re.findall(r"\bTEST_P\(\s*%s\s*,\s*(\w+)\s*\)" % m.group(2), text):
                self.tests.add("%s/%s.%s" % (m.group(1), m.group(2), t))
        # A case of a table: a braced row whose first field is its name.
        # (as written in the source: a name cited holds no escapes).
        names = set(re.findall(r'\{\s*"((?:[^"\\\n]|\\.)+)"\s*,', text))
        for suite in parameterized:
            self.cases.setdefault(suite, set()).update(names)

    def add_cmake(self, text):
        """A CMake file: the CTest tests and the programs it adds."""
        self.ctest.update(re.findall(r"\badd_test\(\s*NAME\s+([\w.\-]+)", text))
        lists = {m.group(1): m.group(2).split()
                 for m in re.finditer(r"\bforeach\(\s*(\w+)\s+([^)]*)\)", text)}
        for target in re.findall(r"\badd_executable\(\s*([\w${}]+)", text):
            m = re.match(r"^\$\{(\w+)\}$", target)
            self.ctest.update(lists.get(m.group(1), []) if m else [target])


def blocks(lines):
    """The paragraphs, list items and code blocks, each as (whether it is
    code, [(line number, text)]). Code is fenced, or indented by four spaces
    or more after a blank line."""
    block, code, fenced, blank = [], False, False, True
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        if line.lstrip().startswith("```"):
            if block:
                yield code, block
            block, code, fenced, blank = [], not fenced, not fenced, False
            continue
        starts = not fenced and (not line.strip() or ITEM.match(line)
                                 or (blank and line.startswith("    ")))
        if starts and block:
            yield code, block
            block = []
        if not block:
            code = fenced or (blank and line.startswith("    "))
        if line.strip():
            block.append((number, line))
        blank = not line.strip()
    if block:
        yield code, block


def check(lines, known):
    """The mis-citations of a document, as (line number, what is wrong)."""
    wrong = []
    last_parameterized = None
    for code, block in blocks(lines):
        if code:
            # A test's name shown in a command or a run's output must exist too.
            for number, line in block:
                for m in BARE.finditer(line):
                    if m.group(1) not in known.tests and not (
                            m.group(1).endswith(".*") and m.group(1)[:-2] in known.suites):
                        wrong.append((number, "no such test: %s" % m.group(1)))
            continue
        text = "\n".join(line for _, line in block)
        starts = []
        offset = 0
        for number, line in block:
            starts.append((offset, number))
            offset += len(line) + 1

        def line_of(position):
            return max(n for start, n in starts if start <= position)

        passage = False     # within a *Tests:* passage, to the block's end
        cases_of = None     # the table suite quoted case names belong to
        plain_start = 0
        spans = list(re.finditer(r"`([^`]+)`", text))
        for i in range(len(spans) + 1):
            plain_end = spans[i].start() if i < len(spans) else len(text)
            plain = text[plain_start:plain_end]
            for m in BARE.finditer(plain):
                wrong.append((line_of(plain_start + m.start()),
                              "a test cited without backticks: %s" % m.group(1)))
            if cases_of is not None:
                for m in QUOTED.finditer(plain):
                    case = " ".join(m.group(1).split())
                    if case not in known.cases.get(cases_of, ()):
                        wrong.append((line_of(plain_start + m.start()),
                                      '%s has no case "%s"' % (cases_of, case)))
            if PASSAGE.search(plain):
                passage = True
            if i == len(spans):
                break
            span, cited = spans[i], spans[i].group(1)
            where = line_of(span.start())
            after_test = AFTER_TEST.search(plain) or (passage and AFTER_LISTED.search(plain))
            cases_of = None
            name, same = NAME.match(cited), SAME_TEST.match(cited)
            if same:
                if last_parameterized is None:
                    wrong.append((where, "%s follows no parameterized test" % cited))
                elif last_parameterized + "/" + same.group(1) not in known.tests:
                    wrong.append((where, "no such test: %s/%s" % (last_parameterized,
                                                                   same.group(1))))
            elif name:
                instance, suite, test, param = name.groups()
                scope = "%s/%s" % (instance, suite) if instance else suite
                if test == "*":
                    ok = param is None and scope in known.suites
                else:
                    ok = cited in known.tests
                if not ok:
                    wrong.append((where, "no such test: %s" % cited))
                if param is not None:
                    last_parameterized = cited.rsplit("/", 1)[0]
                if suite in known.cases:
                    cases_of = suite
            elif SUITE.match(cited) and cited in known.suites:
                if cited in known.cases:
                    cases_of = cited
            elif SUITE.match(cited) and CASE_NEXT.match(text[span.end():]):
                wrong.append((where, "no such test suite: %s" % cited))
            elif SNAKE.match(cited) and after_test and cited not in known.ctest:
                wrong.append((where, "no such CTest test or program: %s" % cited))
            plain_start = span.end()
    return wrong


def read_known(root, programs):
    known = Known()
    for program in programs:
        known.add_listing(subprocess.run([program, "--gtest_list_tests"], check=True,
                                         capture_output=True, text=True).stdout)
    tests = os.path.join(root, "tests")
    for name in sorted(os.listdir(tests)):
        if name.endswith(".cpp"):
            with open(os.path.join(tests, name), encoding="utf-8") as f:
                known.add_source(f.read())
    for folder, subfolders, files in os.walk(root):
        # Build folders (a CMakeCache.txt, or under build/) hold other trees.
        subfolders[:] = [s for s in subfolders
                         if not s.startswith(".") and s != "build"
                         and not os.path.exists(os.path.join(folder, s, "CMakeCache.txt"))]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    known.add_cmake(f.read())
    return known


def self_test():
    known = Known()
    known.add_listing("Running main() from gtest_main.cc\n"
                      "NoLoss.\n  RandomDirectoriesLoseNoFile\n"
                      "NetworkShare/OverSamba.\n"
                      "  GivesTheLines/smbnetfs  # GetParam() = smbnetfs\n"
                      "  GivesTheLines/gvfs  # GetParam() = gvfs\n"
                      "Common/ToolScenario.\n"
                      "  EndsAsExpected/0  # GetParam() = an empty directory\n"
                      "  EndsAsExpected/1  # GetParam() = a read-only holder keeps the name\n")
    known.add_source('class ToolScenario;\nTEST_P(ToolScenario, EndsAsExpected) {}\n'
                     'TEST(Win32FileSystemTest, HoldsItsFolder) {}\n'
                     'std::vector<Scenario> WindowsScenarios() {\n'
                     '  return {{"a Unix link at the new name is replaced, not followed", f}};\n}\n'
                     'INSTANTIATE_TEST_SUITE_P(Platform, ToolScenario, testing::ValuesIn(W()));\n')
    known.add_cmake("add_test(NAME readme_txt COMMAND x)\nadd_test(NAME cited_tests COMMAND y)\n"
                    "foreach(target header_fuzz name_fuzz)\n  add_executable(${target} a.cpp)\n"
                    "endforeach()\n")
    rows = [
        # (a document's text, whether it cites only what exists)
        ("*Tests:* `NoLoss.RandomDirectoriesLoseNoFile`, `NoLoss.*`.", True),
        ("`NetworkShare/OverSamba.GivesTheLines/smbnetfs` (and `.../gvfs`)", True),
        ("`NetworkShare/OverSamba.*` and `NetworkShare/OverSamba.GivesTheLines`", True),
        ("`OverSamba.GivesTheLines`, `Common/ToolScenario.EndsAsExpected`", True),
        ("`Platform/ToolScenario.EndsAsExpected`, on Windows `Win32FileSystemTest.HoldsItsFolder`",
         True),
        ('`ToolScenario` "an empty directory", "a read-only holder\nkeeps the name"', True),
        ('(`ToolScenario` "an empty directory"; under Wine, "a Unix link at the new name is '
         'replaced, not followed")', True),
        ('`ToolScenario` case "an empty directory" says "Pliki : 0"', False),
        ('`NoLoss.*` says "Pliki : 0"; `cited_tests` too', True),
        ("tests `readme_txt` and `cited_tests` check them", True),
        ("*Test:* `readme_txt`; the fuzz target `header_fuzz`", True),
        ("FUSE mounts with them (`auto_unmount`), as README.md says; e.g. `pl_PL`", True),
        ("`NetworkShare/OverSamba.Bogus`", False),
        ("`NetworkShare/OverSamba.GivesTheLines/kio`", False),
        ("`NetworkShare/OverSamba.GivesTheLines/smbnetfs` (and `.../kio`)", False),
        ("`.../gvfs` alone", False),
        ("`Bogus/OverSamba.GivesTheLines`", False),
        ("`NoLoss.RandomDirectoriesLoseNoFile/smbnetfs`", False),
        ("`NoLoss.NoSuchTest`", False),
        ("`NoSuchSuite.*`", False),
        ("the unit test Win32FileSystemTest.HoldsItsFolder, under Wine", False),
        ("*Tests:* NoLoss.*, and more", False),
        ('`ToolScenario` "no such scenario"', False),
        ('`ToolScenario` "an empty directory", "a link at the new name is replaced"', False),
        ('`ToolScenarios` "an empty directory"', False),
        ("**Installing.** Run it; `CreateProcessW` and `drive_c` in a *Test:* passage", True),
        ("tests `readme_text` and `cited_tests` check them", False),
        ("*Tests:* `no_such_test`", False),
        ("```\nctest -R NoLoss.RandomDirectoriesLoseNoFile\n```", True),
        ("Then:\n\n    Skipped, and why:\n    NoLoss.RandomDirectoriesLoseNoFile: no root\n", True),
        ("```\nNoLoss.NotATest: in a run's output\n```", False),
        ("Then:\n\n    --gtest_filter='NoSuchSuite.*'\n", False),
    ]
    failed = 0
    for text, good in rows:
        wrong = check(text.splitlines(keepends=True), known)
        if (not wrong) != good:
            failed += 1
            print("self-test: %s %r: %s" % ("refused" if wrong else "let through", text,
                                           wrong or "nothing found"))
    print("self-test: %d of %d rows as they must be" % (len(rows) - failed, len(rows)))
    return 1 if failed else 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if len(argv) < 2 or argv[0] != "--root" or "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    root, documents, programs = argv[1], argv[2:split], argv[split + 1:]
    known = read_known(root, programs)
    wrong = []
    for document in documents:
        with open(document, encoding="utf-8") as f:
            wrong += ["%s:%d: %s" % (document, n, what) for n, what in check(f.readlines(), known)]
    for line in wrong:
        print("mis-cited:", line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
