#!/usr/bin/env python3
"""Writes the seed corpus of analytics_config_fuzzer: a flag byte (odd: the
fuzzer writes the app's ID into the body) and then a configuration body in
the wire form of the measurement configuration message."""
import os
import sys

APP_ID = "1:123:ios:abc"


def varint(n):
    out = bytearray()
    n &= (1 << 64) - 1
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field(tag, value):
    if isinstance(value, int):
        return varint(tag << 3) + varint(value)
    value = value.encode() if isinstance(value, str) else value
    return varint((tag << 3) | 2) + varint(len(value)) + value


def setting(name, value):
    return field(4, field(1, name) + field(2, value))


def event_config(name, blocked):
    return field(5, field(1, name) + field(3, 1 if blocked else 0))


def audience(audience_id, filters=b""):
    return field(6, field(1, audience_id) + filters)


SEEDS = {
    "settings": b"\x00" + field(2, APP_ID) + field(1, 7) + setting("measurement.upload.interval", "7200000")
    + setting("measurement.quality.checksum", "1"),
    "out_of_range": b"\x00" + field(2, APP_ID) + setting("measurement.upload.interval", "1")
    + setting("measurement.upload.max_batch_size", "-5"),
    "another_app": b"\x00" + field(2, "1:999:ios:other") + setting("measurement.upload.interval", "7200000"),
    "audiences": b"\x01" + setting("measurement.audience.max_count", "2") + audience(1) + audience(2)
    + audience(3, field(2, b"\x08\x01")),
    "event_rules": b"\x01" + event_config("purchase", True) + event_config("level_up", False)
    + field(10, field(1, "app_instance_id")),
    "garbage": b"\x01" + bytes([0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01]),
    "empty": b"\x01",
}



def write_corpus(seeds, fuzzer):
    """Writes each seed as a file of the fuzzer's corpus folder, or of the
    folder named on the command line."""
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                                "corpus", fuzzer)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as seed:
            seed.write(data)


# The wire helpers above are shared with other seed scripts, which import
# this file; only running it writes the corpus.
if __name__ == "__main__":
    write_corpus(SEEDS, "analytics_config_fuzzer")
