#!/usr/bin/env python3
"""Writes one seed file per web-platform-tests URL input for url_fuzzer.

The first byte of a seed picks the base URL the fuzzer resolves against
(see url_fuzzer.cpp); inputs with a base in the data use base 1..4, which
covers the kinds of bases the data use.
"""
import json
import os
import sys

wpt, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
count = 0
for name in ("urltestdata.json", "toascii.json", "IdnaTestV2.json"):
    with open(os.path.join(wpt, name), encoding="utf-8") as f:
        cases = json.load(f)
    for case in cases:
        if not isinstance(case, dict):
            continue
        text = case["input"]
        if name in ("toascii.json", "IdnaTestV2.json"):
            text = "https://" + text + "/x"
        selector = 0 if not case.get("base") else 1 + count % 4
        with open(os.path.join(out, "seed-%04d" % count), "wb") as seed:
            seed.write(bytes([selector]) + text.encode("utf-8", "surrogatepass"))
        count += 1
print("%d seeds in %s" % (count, out))
