#!/usr/bin/env python3
"""Writes the seed corpus of analytics_event_fuzzer in the fuzzer's input form:
flags, three setting bytes, the event name and origin (a table index or a
text), then the parameter dictionary, the default parameters and the screen."""
import os
import struct
import sys

from make_config_seeds import write_corpus  # the corpus writer the seed scripts share

NAMES = ["purchase", "screen_view", "level_up", "_e", "_err", "_iap", "_ai", "ad_impression", "first_open",
         "view_item_list"]
ORIGINS = ["app", "auto", "am", "app+rtm", "", "+rtm"]
KEYS = ["items", "value", "currency", "_c", "_r", "_ev", "_el", "_err", "_o", "item_id", "price", "rozivide_x",
        "ra_", "_si", "_sc", "_sn"]

PUBLIC, ITEM_SCOPED, NAME_TEXT, ORIGIN_TEXT, PREVIOUS, CONVERSION, REALTIME = 1, 2, 4, 8, 16, 32, 64


def text(raw, copies=None):
    raw = raw.encode() if isinstance(raw, str) else raw
    assert len(raw) < 64
    if copies is None:
        return bytes([len(raw)]) + raw
    return bytes([0x80 | len(raw)]) + raw + bytes([copies])


def key(name):
    if isinstance(name, str) and name in KEYS:
        return bytes([KEYS.index(name)])
    return bytes([0xFF]) + text(name)


def integer(n):
    return bytes([0]) + struct.pack(">q", n)


def double(x):
    return bytes([1]) + struct.pack(">Q", struct.unpack("<Q", struct.pack("<d", x))[0])


def string(raw, copies=None):
    return bytes([2]) + text(raw, copies)


def array(*values):
    return bytes([5, len(values)]) + b"".join(values)


def dictionary(entries):
    return bytes([len(entries)]) + b"".join(key(k) + v for k, v in entries)


def nested(entries):
    return bytes([6]) + dictionary(entries)


def event(flags, name, origin, params, defaults=(), screen=(), settings=(25, 50, 27)):
    head = bytes([flags]) + bytes(settings)
    head += text(name) if flags & NAME_TEXT else bytes([NAMES.index(name)])
    head += text(origin) if flags & ORIGIN_TEXT else bytes([ORIGINS.index(origin)])
    return head + dictionary(params) + dictionary(defaults) + dictionary(screen)


item = nested([("item_id", string("sku-1")), ("price", double(2.5)), ("quantity", integer(3))])
SEEDS = {
    "purchase-with-items": event(PUBLIC | ITEM_SCOPED | CONVERSION, "purchase", "app",
                                 [("items", array(item, item, item)), ("value", double(9.99)),
                                  ("currency", string("EUR"))],
                                 screen=[("_si", integer(7)), ("_sc", string("Main")), ("_sn", string("Home"))]),
    "too-many-parameters": event(PUBLIC, "level_up", "app",
                                 [("p%02d" % i, integer(i)) for i in range(30)]),
    "items-on-screen-view": event(PUBLIC, "screen_view", "app", [("items", array(item))]),
    "long-value": event(PUBLIC, "level_up", "app", [("text", string("abcdefgh", 200))]),
    "not-utf8": event(PUBLIC | NAME_TEXT, "lev\xff", "app",
                      [(b"\xc3", string(b"\xff\xfe")), ("ok", string("a\x00b"))]),
    "items-in-items": event(PUBLIC, "purchase", "app",
                            [("items", array(nested([("items", array(nested([("items", array(item))])))])))]),
    "error-event": event(REALTIME, "_err", "auto", [("_ev", string("x", 100)), ("_err", integer(4))]),
    "forwarded-origin": event(PUBLIC | ORIGIN_TEXT | PREVIOUS, "ad_impression", "gtm+rtm",
                              [("value", string("1.5")), ("rozivide_x", integer(1)), ("ra_", double(-0.0))],
                              defaults=[("level", integer(2)), ("_c", integer(1))]),
}

if __name__ == "__main__":
    write_corpus(SEEDS, "analytics_event_fuzzer")
