#!/usr/bin/env python3
"""Reads back the resources of a Windows program (a PE file) for the
installer's test: its version information and its icon.

Usage: pe_resources.py EXE [ICO]

Prints one line per fact, in UTF-8:
  version FILE PRODUCT          the fixed file and product versions (a.b.c.d)
  string LANGCODEPAGE NAME=VALUE each string of the version information
  icon SIZES                    the icon group's images, "16x16 32x32 ..."
  icon-file same|differs        with ICO: whether the images are its images
"""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from('<I', data, 0x3C)[0]
        if data[pe:pe + 4] != b'PE\0\0':
            sys.exit('not a PE file')
        sections, optional_size = struct.unpack_from('<H12xH', data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from('<H', data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.rsrc_rva = struct.unpack_from('<I', data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            size, rva, raw_size, raw = struct.unpack_from('<IIII', data, table + 40 * i + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        sys.exit(f'RVA {rva:#x} in no section')

    def resources(self):
        """{(type, id): bytes} for every resource, its first language."""
        base = self.offset(self.rsrc_rva)
        found = {}

        def entries(at):
            named, ids = struct.unpack_from('<12xHH', self.data, base + at)
            for i in range(named + ids):
                name, target = struct.unpack_from('<II', self.data, base + at + 16 + 8 * i)
                yield name, target

        for kind, at in entries(0):
            for ident, at2 in entries(at & 0x7FFFFFFF):
                for _, leaf in entries(at2 & 0x7FFFFFFF):
                    rva, size = struct.unpack_from('<II', self.data, base + leaf)
                    start = self.offset(rva)
                    found.setdefault((kind, ident), self.data[start:start + size])
        return found


def version_strings(block):
    """The fixed versions and the (language, name, value) strings."""
    def node(at):
        length, value_length, kind = struct.unpack_from('<HHH', block, at)
        end = block.index(b'\0\0', at + 6)
        while (end - at - 6) % 2:
            end = block.index(b'\0\0', end + 1)
        key = block[at + 6:end].decode('utf-16-le')
        value_at = (end + 2 + 3) & ~3
        return length, value_length, kind, key, value_at

    def children(at, end):
        while at < end:
            length = struct.unpack_from('<H', block, at)[0]
            if length == 0:
                break
            yield at
            at = (at + length + 3) & ~3

    length, value_length, _, key, value_at = node(0)
    if key != 'VS_VERSION_INFO':
        sys.exit('no VS_VERSION_INFO')
    fixed = struct.unpack_from('<13I', block, value_at)
    def dotted(high, low):
        return f'{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}'
    versions = (dotted(fixed[2], fixed[3]), dotted(fixed[4], fixed[5]))
    strings = []
    for child in children((value_at + value_length + 3) & ~3, length):
        c_length, _, _, c_key, c_at = node(child)
        if c_key != 'StringFileInfo':
            continue
        for table in children(c_at, child + c_length):
            t_length, _, _, language, t_at = node(table)
            for entry in children(t_at, table + t_length):
                _, chars, _, name, v_at = node(entry)
                value = block[v_at:v_at + 2 * chars].decode('utf-16-le').rstrip('\0')
                strings.append((language, name, value))
    return versions, strings


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1], 'rb') as f:
        resources = Pe(f.read()).resources()
    out = []
    version = [data for (kind, _), data in resources.items() if kind == RT_VERSION]
    if version:
        (file_version, product_version), strings = version_strings(version[0])
        out.append(f'version {file_version} {product_version}')
        out += [f'string {language} {name}={value}' for language, name, value in strings]
    groups = sorted((ident, data) for (kind, ident), data in resources.items()
                    if kind == RT_GROUP_ICON)
    if groups:
        group = groups[0][1]
        count = struct.unpack_from('<H', group, 4)[0]
        images, sizes = [], []
        for i in range(count):
            width, height, _, _, _, _, _, ident = struct.unpack_from('<BBBBHHIH', group, 6 + 14 * i)
            sizes.append(f'{width or 256}x{height or 256}')
            images.append(resources.get((RT_ICON, ident), b''))
        out.append('icon ' + ' '.join(sizes))
        if len(sys.argv) == 3:
            with open(sys.argv[2], 'rb') as f:
                ico = f.read()
            n = struct.unpack_from('<H', ico, 4)[0]
            wanted = []
            for i in range(n):
                size, at = struct.unpack_from('<II', ico, 6 + 16 * i + 8)
                wanted.append(ico[at:at + size])
            out.append('icon-file ' + ('same' if wanted == images else 'differs'))
    sys.stdout.buffer.write(''.join(line + '\n' for line in out).encode('utf-8'))


if __name__ == '__main__':
    main()
