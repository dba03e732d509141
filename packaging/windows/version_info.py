#!/usr/bin/env python3
"""Replaces texts of the version information (the RT_VERSION resource) of a Windows program
in place:

    version_info.py <program.exe> Key=Text...

NSIS writes its uninstaller from the setup's own stub, so the uninstaller would carry the
setup's description and file name; the setup's finalize step gives it its own. The resource
is rebuilt with the new texts and written where the old one was; it must not grow beyond the
room the old one had (the setup's texts are the longer ones), else nothing is written and the
exit code is 1. An NSIS program checks a CRC-32 of itself from byte 512 on, so its CRC is
made anew. Plain Python 3 and its zlib.
"""
import struct
import sys
import zlib

RT_VERSION = 16
RESOURCE_TABLE_ENTRY = 2  # the data directory of the resources


def fail(text):
    print("version_info.py: " + text, file=sys.stderr)
    sys.exit(1)


class Block:
    """One node of VS_VERSIONINFO: key, value (bytes), whether the value is text, children."""

    def __init__(self, key, value, text, children):
        self.key, self.value, self.text, self.children = key, value, text, children


def align(offset):
    return (offset + 3) & ~3


def parse_block(data, start):
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    end = start + length
    at = start + 6
    key_end = at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at:key_end].decode("utf-16-le")
    at = align(key_end + 2)
    size = value_length * 2 if kind == 1 else value_length
    value = data[at:at + size]
    at = align(at + size)
    children = []
    while at < end:
        child, child_end = parse_block(data, at)
        children.append(child)
        at = align(child_end)
    return Block(key, value, kind == 1, children), end


def build_block(block, offset):
    """The block's bytes when it starts at offset (alignment counts from the resource's
    start, which is itself aligned)."""
    key = (block.key + "\0").encode("utf-16-le")
    body = bytearray(6) + key
    body += b"\0" * (align(offset + len(body)) - offset - len(body))
    body += block.value
    for child in block.children:
        body += b"\0" * (align(offset + len(body)) - offset - len(body))
        body += build_block(child, offset + len(body))
    value_length = len(block.value) // 2 if block.text else len(block.value)
    struct.pack_into("<HHH", body, 0, len(body), value_length, 1 if block.text else 0)
    return bytes(body)


def replace_texts(block, texts, found):
    if block.text and block.key in texts:
        block.value = (texts[block.key] + "\0").encode("utf-16-le")
        found.add(block.key)
    for child in block.children:
        replace_texts(child, texts, found)


def version_resource(data):
    """(file offset, size, offset of its size field) of the first RT_VERSION resource."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("not a Windows program")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 8 * RESOURCE_TABLE_ENTRY)[0]
    table = optional + optional_size
    rsrc = None
    for i in range(sections):
        entry = table + 40 * i
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, entry + 8)
        if rva <= rsrc_rva < rva + max(size, raw_size):
            rsrc = (rva, raw)
    if rsrc is None or rsrc_rva == 0:
        fail("no resources")

    def to_file(rva):
        return rva - rsrc[0] + rsrc[1]

    base = to_file(rsrc_rva)

    def entries(directory):
        names, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(names + ids):
            yield struct.unpack_from("<II", data, base + directory + 16 + 8 * i)

    for ident, target in entries(0):
        if ident == RT_VERSION and target & 0x80000000:
            level = target & 0x7FFFFFFF
            while True:
                _, target = next(entries(level))
                if not target & 0x80000000:
                    break
                level = target & 0x7FFFFFFF
            data_rva, size = struct.unpack_from("<II", data, base + target)
            return to_file(data_rva), size, base + target + 4
    fail("no version information")


NSIS_SIGNATURE = b"\xef\xbe\xad\xdeNullsoftInst"
NSIS_BLOCK = 512  # NSIS's data starts at a multiple of this; its CRC skips the first block


def nsis_crc_position(data):
    """Where an NSIS program keeps the CRC-32 of its bytes from NSIS_BLOCK on, or None when it
    is no NSIS program or keeps none that matches."""
    for start in range(0, len(data) - 28, NSIS_BLOCK):
        if data[start + 4:start + 20] == NSIS_SIGNATURE:
            following = struct.unpack_from("<I", data, start + 24)[0]
            end = start + following - 4
            if end + 4 > len(data):
                return None
            stored = struct.unpack_from("<I", data, end)[0]
            return end if stored == zlib.crc32(data[NSIS_BLOCK:end]) else None
    return None


def main():
    if len(sys.argv) < 3:
        fail("usage: version_info.py <program.exe> Key=Text...")
    path = sys.argv[1]
    texts = {}
    for argument in sys.argv[2:]:
        key, sep, text = argument.partition("=")
        if not sep or not key:
            fail("not Key=Text: " + argument)
        texts[key] = text
    with open(path, "rb") as f:
        data = bytearray(f.read())
    crc_at = nsis_crc_position(data)
    start, size, size_field = version_resource(data)
    root, _ = parse_block(data, start)
    found = set()
    replace_texts(root, texts, found)
    missing = sorted(set(texts) - found)
    if missing:
        fail(path + " has no version text " + ", ".join(missing))
    rebuilt = build_block(root, 0)
    if len(rebuilt) > size:
        fail("the new version information (%d bytes) does not fit into the old one's %d"
             % (len(rebuilt), size))
    data[start:start + size] = rebuilt + b"\0" * (size - len(rebuilt))
    struct.pack_into("<I", data, size_field, len(rebuilt))
    if crc_at is not None:
        struct.pack_into("<I", data, crc_at, zlib.crc32(data[NSIS_BLOCK:crc_at]))
    with open(path, "r+b") as f:
        f.write(data)
        f.flush()


if __name__ == "__main__":
    main()
