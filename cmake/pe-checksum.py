#!/usr/bin/env python3
"""The checksum field of a PE image's optional header: compute, check or write it.

  pe-checksum.py FILE            print the stored and the computed checksum
  pe-checksum.py --check FILE    exit 1 unless the stored checksum is right for the file's bytes
  pe-checksum.py --fix FILE      write the computed checksum into the file

The checksum is the one Windows' CheckSumMappedFile computes: the file as 16-bit little-endian
words (an odd last byte padded with zero), the checksum field itself left out, added with
end-around carry into 16 bits, plus the file's length.
"""
import struct
import sys


def checksum_offset(data: bytes) -> int:
    """Offset of the CheckSum field, or raises ValueError when the bytes are not a PE image."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise ValueError("no MZ header")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    # Signature (4 bytes), file header (20), then the optional header, whose CheckSum lies at
    # offset 64 in both the PE32 and the PE32+ form.
    if pe + 24 + 68 > len(data) or data[pe : pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    (magic,) = struct.unpack_from("<H", data, pe + 24)
    if magic not in (0x10B, 0x20B):
        raise ValueError(f"unknown optional header magic {magic:#x}")
    return pe + 24 + 64


def compute(data: bytes) -> int:
    offset = checksum_offset(data)
    body = bytearray(data)
    body[offset : offset + 4] = b"\0\0\0\0"
    if len(body) % 2:
        body.append(0)
    total = sum(memoryview(body).cast("H"))  # a little-endian host, as struct would read it
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def stored(data: bytes) -> int:
    return struct.unpack_from("<I", data, checksum_offset(data))[0]


def main(argv: list[str]) -> int:
    mode = "show"
    if len(argv) == 3 and argv[1] in ("--check", "--fix"):
        mode, path = argv[1][2:], argv[2]
    elif len(argv) == 2 and not argv[1].startswith("--"):
        path = argv[1]
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(path, "rb") as f:
            data = f.read()
        want, have = compute(data), stored(data)
    except (OSError, ValueError) as e:
        print(f"pe-checksum: {path}: {e}", file=sys.stderr)
        return 2
    if mode == "fix":
        if want != have:
            with open(path, "r+b") as f:
                f.seek(checksum_offset(data))
                f.write(struct.pack("<I", want))
        return 0
    print(f"stored {have:08x} computed {want:08x}")
    if mode == "check":
        return 0 if want == have else 1
    return 0


if __name__ == "__main__":
    if sys.byteorder != "little":
        sys.exit("pe-checksum: needs a little-endian host")
    sys.exit(main(sys.argv))
