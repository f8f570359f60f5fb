#!/usr/bin/env python3
"""The AppStream metainfo written from a record: every value escaped or
refused by XML's rules, so the file is well-formed, says what the record
says and passes appstreamcli's validation.

    metainfo_test.py --cmake PATH --source DIR
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "python"))
from required import skip_or_fail  # noqa: E402

ID = "ai.tovi.desktop"

# name, record fields over the defaults, package description, part of the
# refusal (None: written, and read back as the record says)
CASES = [
    ("plain", {}, "Tovi — Tovi Cloud in a native desktop window", None),
    ("markup in the name", {"productName": "T<b>ovi</b> & Co"}, "Cloud", None),
    ("quotes in the version's attribute", {"version": '0.8.0"/><x a="'}, "Cloud", None),
    ("apostrophe and ampersand in the summary", {}, "Tovi's Cloud & more", None),
    ("query in the homepage", {"frontendDist": "https://cloud.example/?a=1&b=<2>"}, "Cloud",
     None),
    ("a bell in the name", {"productName": "To\u0007vi"}, "Cloud", "NAME holds a control character"),
    ("a newline in the summary", {}, "Cloud\nsecond line", "SUMMARY holds a control character"),
    ("an escape in the version", {"version": "0.8.0\u001b[31m"}, "Cloud",
     "VERSION holds a control character"),
    ("DEL in the homepage", {"frontendDist": "https://cloud.example/\u007f"}, "Cloud",
     "HOMEPAGE holds a control character"),
    ("identifier with markup", {"identifier": "ai.tovi<x>"}, "Cloud", "reverse-DNS"),
    ("identifier of one part", {"identifier": "tovi"}, "Cloud", "reverse-DNS"),
    ("identifier with a slash", {"identifier": "ai/tovi.desktop"}, "Cloud", "reverse-DNS"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    appstreamcli = shutil.which("appstreamcli")
    if not appstreamcli:
        return skip_or_fail("appstreamcli is not installed")
    failures = []
    with tempfile.TemporaryDirectory(prefix="tovi-metainfo-") as tmp:
        for name, fields, description, refusal in CASES:
            record = {"identifier": ID, "productName": "Tovi", "version": "0.8.0",
                      "frontendDist": "https://cloud.tovi.ai/"}
            record.update(fields)
            record_file = os.path.join(tmp, "record.json")
            package_file = os.path.join(tmp, "package.json")
            out = os.path.join(tmp, "out.xml")
            with open(record_file, "w", encoding="utf-8") as f:
                json.dump(record, f)
            with open(package_file, "w", encoding="utf-8") as f:
                json.dump({"name": "Tovi", "version": "0.8.0", "description": description}, f)
            if os.path.exists(out):
                os.remove(out)
            r = subprocess.run([args.cmake, f"-DRECORD={record_file}", f"-DPACKAGE={package_file}",
                                f"-DTEMPLATE={os.path.join(args.source, 'config', 'metainfo.xml.in')}",
                                f"-DOUT={out}", "-P",
                                os.path.join(args.source, "src", "config", "metainfo.cmake")],
                               capture_output=True, text=True)
            if refusal is not None:
                if r.returncode == 0 or refusal not in " ".join(r.stderr.split()):
                    failures.append(f"{name}: expected a refusal naming '{refusal}', got status "
                                    f"{r.returncode}: {r.stderr.strip()}")
                elif os.path.exists(out):
                    failures.append(f"{name}: refused, but a file was written")
                continue
            if r.returncode != 0:
                failures.append(f"{name}: refused: {r.stderr.strip()}")
                continue
            try:
                root = ElementTree.parse(out).getroot()
            except ElementTree.ParseError as e:
                failures.append(f"{name}: not well-formed XML: {e}")
                continue
            summary = description.split(" — ", 1)[1] if description.startswith("Tovi — ") else description
            got = {"id": root.findtext("id"), "name": root.findtext("name"),
                   "summary": root.findtext("summary"),
                   "homepage": root.findtext("url[@type='homepage']"),
                   "version": root.find("releases/release").get("version")}
            want = {"id": record["identifier"], "name": record["productName"], "summary": summary,
                    "homepage": record["frontendDist"], "version": record["version"]}
            if got != want:
                failures.append(f"{name}: read back {got}, expected {want}")
            # The validator judges the shape; a version that is not one is
            # its own complaint, not the escaping's.
            if "version" not in fields:
                v = subprocess.run([appstreamcli, "validate", "--no-net", out],
                                   capture_output=True, text=True)
                if v.returncode != 0:
                    failures.append(f"{name}: appstreamcli validate: {v.stdout}{v.stderr}")
    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print(f"PASSED: {len(CASES)} records")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
