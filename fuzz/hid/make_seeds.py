#!/usr/bin/env python3
"""Writes the HID input fuzzer's seeds and dictionary from the message IDs in
src/hid/QXHIDMsgType.h: for every message type an incoming frame with a full
payload whose CRC the fuzzer puts right and a valid frame with a short payload, and one stream of every type back to back, so
that fuzzing starts inside every parser; the dictionary holds the header
bytes, every message ID and the length field's bounds.

    /usr/bin/python3 fuzz/hid/make_seeds.py
"""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TYPES = os.path.join(ROOT, "src/hid/QXHIDMsgType.h")
CORPUS = os.path.join(ROOT, "fuzz/corpus/hid_input_fuzzer")
DICTIONARY = os.path.join(HERE, "hid_input_fuzzer.dict")

FRAME = 64
PAYLOAD = 46
HEADER_LENGTH = 12


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def frame(msg_id, payload, header1=0xFD, fixed_by_fuzzer=False):
    """A CRC of 0 is put right by the fuzzer itself, so that mutations of
    such a frame still reach the parsers."""
    length = HEADER_LENGTH + len(payload)
    body = struct.pack("<HQHH", length, 1_700_000_000_000_000_000, msg_id, 0) + payload
    body += bytes(PAYLOAD - len(payload))
    crc = 0 if fixed_by_fuzzer else crc16(body[: length + 2])
    return bytes([0xFF, header1]) + struct.pack("<H", crc) + body


def message_ids():
    text = open(TYPES).read()
    return sorted({int(v) for v in re.findall(r"^\s+\w+ = (\d+),", text, re.M)})


def main():
    ids = message_ids()
    stream = bytearray()
    for msg_id in ids:
        full = bytes((msg_id + i) & 0xFF for i in range(PAYLOAD))
        with open(os.path.join(CORPUS, "type_%d_full" % msg_id), "wb") as f:
            f.write(frame(msg_id, full, fixed_by_fuzzer=True))
        with open(os.path.join(CORPUS, "type_%d_short" % msg_id), "wb") as f:
            f.write(frame(msg_id, bytes([0, 1, 0, 0]), header1=0xFC))
        stream += frame(msg_id, full, fixed_by_fuzzer=True)
    with open(os.path.join(CORPUS, "every_type"), "wb") as f:
        f.write(stream)
    with open(DICTIONARY, "w") as f:
        f.write("# Frame headers, length bounds and every message ID (little-endian);\n")
        f.write("# written by make_seeds.py from src/hid/QXHIDMsgType.h.\n")
        f.write('"\\xFF\\xFC"\n"\\xFF\\xFD"\n"\\xFF\\xFE"\n"\\x00\\x00"\n"\\x0C\\x00"\n"\\x3A\\x00"\n')
        for msg_id in ids:
            f.write('"\\x%02X\\x%02X"\n' % (msg_id & 0xFF, msg_id >> 8))


if __name__ == "__main__":
    main()
