#!/usr/bin/env python3
"""Makes the C++ table of a message catalogue, and checks it against the code.

Usage: catalogue.py PO OUT [--pot POT] SOURCE...

PO is a gettext catalogue whose msgids are the tool's English texts. Every
Tr("...") of the SOURCE files, and every OwnText("...") (a text of fileops/,
which app/ translates where it shows it), adjacent literals joined as the
compiler joins them, must have a translation there, neither fuzzy nor empty,
with the same placeholders ({0}, {1}, ...) as its msgid; otherwise nothing is written and
the status is 1, so that no build ships a text in the wrong language. OUT gets
every translated pair sorted by msgid, for a binary search at run time. POT,
if given, gets the template of the texts the code uses, with their places,
for translators' tools (msgmerge PO POT).
"""
import os
import re
import sys

ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def unescape(literal, where):
    out, i = [], 0
    while i < len(literal):
        c = literal[i]
        if c == "\\":
            i += 1
            if i >= len(literal) or literal[i] not in ESCAPES:
                raise SystemExit(f"{where}: an escape the catalogue does not take: {literal}")
            out.append(ESCAPES[literal[i]])
        else:
            out.append(c)
        i += 1
    return "".join(out)


def read_po(path):
    """msgid -> (msgstr, fuzzy, line) of every entry but the header."""
    entries = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    entry, key, fuzzy, start = {}, None, False, 0

    def close():
        nonlocal entry, key, fuzzy
        if "msgid" in entry and entry["msgid"] != "":
            if entry["msgid"] in entries:
                raise SystemExit(f"{path}:{start}: msgid given twice")
            entries[entry["msgid"]] = (entry.get("msgstr", ""), fuzzy, start)
        entry, key, fuzzy = {}, None, False

    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            close()
        elif line.startswith("#,"):
            fuzzy = fuzzy or "fuzzy" in line
        elif line.startswith("#"):
            continue
        else:
            m = re.fullmatch(r'(msgid|msgstr)\s+"(.*)"', line)
            if m:
                if m.group(1) == "msgid":
                    close()
                    start = number
                key = m.group(1)
                entry[key] = unescape(m.group(2), f"{path}:{number}")
            elif re.fullmatch(r'"(.*)"', line) and key:
                entry[key] += unescape(line[1:-1], f"{path}:{number}")
            else:
                raise SystemExit(f"{path}:{number}: not a line of a catalogue: {line}")
    close()
    return entries


TR = re.compile(r'\b(?:Tr|OwnText)\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def po_string(text):
    """A msgid or msgstr as a catalogue writes it, a line for each line."""
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    pieces = escaped.split("\n")
    lines = [p + "\\n" for p in pieces[:-1]] + ([pieces[-1]] if pieces[-1] else [])
    if len(lines) == 1:
        return f'"{lines[0]}"'
    return '""\n' + "\n".join(f'"{line}"' for line in lines)


def write_pot(path, used):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n')
        for msgid, where in sorted(used.items(), key=lambda item: item[1]):
            f.write(f"\n#: {where}\nmsgid {po_string(msgid)}\nmsgstr \"\"\n")


def used_texts(sources, root):
    """msgid -> first place it is used."""
    used = {}
    for path in sources:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in TR.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            where = f"{os.path.relpath(path, root)}:{line}"
            msgid = "".join(unescape(s, where) for s in LITERAL.findall(m.group(1)))
            used.setdefault(msgid, where)
    return used


def placeholders(text):
    return sorted(re.findall(r"\{\d+\}", text))


def cxx(text):
    out = []
    for c in text.encode("utf-8"):
        if c == 0x22 or c == 0x5C:
            out.append("\\" + chr(c))
        elif 0x20 <= c < 0x7F and c != 0x3F:  # '?' too: no trigraph can form
            out.append(chr(c))
        else:
            # Octal, three digits: a following digit cannot extend it.
            out.append(f"\\{c:03o}")
    return '"' + "".join(out) + '"'


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    po, out, sources = argv[0], argv[1], argv[2:]
    pot = None
    if sources[:1] == ["--pot"]:
        pot, sources = sources[1], sources[2:]
    catalogue = read_po(po)
    # Places are named from the project's folder, where po/ stands.
    used = used_texts(sources, os.path.dirname(os.path.dirname(os.path.abspath(po))))
    problems = []
    for msgid, where in sorted(used.items(), key=lambda item: item[1]):
        if msgid not in catalogue:
            problems.append(f"{where}: no translation in {po}: {msgid!r}")
            continue
        msgstr, fuzzy, _ = catalogue[msgid]
        if fuzzy or not msgstr:
            problems.append(f"{where}: the translation in {po} is fuzzy or empty: {msgid!r}")
        elif placeholders(msgstr) != placeholders(msgid):
            problems.append(f"{where}: the translation in {po} has other placeholders: {msgid!r}")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    if pot:
        write_pot(pot, used)
    for msgid, (_, _, line) in catalogue.items():
        if msgid not in used:
            print(f"{po}:{line}: warning: no longer used: {msgid!r}", file=sys.stderr)
    # Every translation, the ones no literal uses too: a text may reach Tr
    # through a constant.
    kept = [k for k, (msgstr, fuzzy, _) in catalogue.items() if msgstr and not fuzzy]
    rows = "".join(f"    {{{cxx(k)},\n     {cxx(catalogue[k][0])}}},\n"
                   for k in sorted(kept, key=lambda s: s.encode("utf-8")))
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write(
            "// Made by po/catalogue.py from " + po.rsplit("/", 1)[-1] + "; not to be edited.\n"
            '#include "app/catalogue.h"\n\n'
            "namespace varnel::catalogue {\n\n"
            "const Entry kPolish[] = {\n" + rows + "};\n"
            "const std::size_t kPolishSize = sizeof kPolish / sizeof kPolish[0];\n\n"
            "}  // namespace varnel::catalogue\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
