#!/usr/bin/env python3
"""Fails when a document cites a test (`Suite.Name` or `Suite.*`) that no test
program lists: a renamed or removed test must not stay cited as proof.

Usage: cited_tests.py DOCUMENT... -- TEST_PROGRAM...
"""
import re
import subprocess
import sys


def listed(programs):
    names = set()
    for program in programs:
        out = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True,
                             text=True).stdout
        suite = None
        for line in out.splitlines():
            if not line.strip():
                continue
            if not line.startswith(" "):
                # "Instance/Suite." for a suite of cases: the suite is cited by its own name.
                suite = line.split("#")[0].strip().rstrip(".").split("/")[-1]
                names.add(suite + ".*")
            else:
                names.add(suite + "." + line.split("#")[0].strip().split("/")[0])
    return names


def main(argv):
    split = argv.index("--")
    documents, programs = argv[:split], argv[split + 1:]
    known = listed(programs)
    cited = re.compile(r"`([A-Z][A-Za-z0-9]+\.(?:[A-Z][A-Za-z0-9]+|\*))`")
    missing = []
    for document in documents:
        with open(document, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                missing += ["%s:%d: %s" % (document, number, name)
                            for name in cited.findall(line) if name not in known]
    for line in missing:
        print("cited, but no program lists it:", line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
