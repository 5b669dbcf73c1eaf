#!/usr/bin/env python3
"""Writes the seed corpus of analytics_experiment_fuzzer: bodies of 200
answers of the experiment service, gzip streams of an experiment response
(snapshots by SDK, per-SDK answers with statuses) and damaged ones."""
import gzip
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "analytics_engine"))
from make_config_seeds import field, write_corpus  # noqa: E402  (the wire helpers of the configuration seeds)


def flag(name, number):
    return (field(1, name) if name else b"") + field(2, number)


def experiment(experiment_id, flags):
    return field(1, experiment_id) + b"".join(field(2, f) for f in flags)


def snapshot(name, experiments):
    return (field(1, name) if name else b"") + b"".join(field(2, e) for e in experiments)


def sdk_response(name, status, snap=None):
    return field(1, name) + field(2, status) + (field(3, snap) if snap is not None else b"")


SNAPSHOT = snapshot("vuz_ivadaziravu", [experiment(0, [flag("dma_consent_enabled", 0)]),
                                        experiment(31, [flag("param_value_limit_feature_enabled", 0)])])
RESPONSE = field(1, SNAPSHOT)
PER_SDK = field(2, sdk_response("vuz_ivadaziravu", 2, snapshot("", [experiment(7, [flag("x", 1)])]))) + field(
    2, sdk_response("unknown_sdk", 9))
ODD = field(1, snapshot("vuz_ivadaziravu", [experiment(5, [flag("", 1)]), experiment(5, [flag("y", 2)])]))

SEEDS = {
    "snapshots": gzip.compress(RESPONSE, mtime=0),
    "per-sdk-answers": gzip.compress(PER_SDK, mtime=0),
    "duplicates-and-nameless": gzip.compress(ODD, mtime=0),
    "truncated-gzip": gzip.compress(RESPONSE, mtime=0)[:20],
    "not-gzip": RESPONSE,
    "large-zero-run": gzip.compress(bytes(1 << 20), mtime=0),
    "empty": b"",
}

if __name__ == "__main__":
    write_corpus(SEEDS, "analytics_experiment_fuzzer")
