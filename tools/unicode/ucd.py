"""Reading the Unicode Character Database's text files, for the generators
beside this file. Python 3 standard library only."""

import os


def data_lines(data_dir, name):
    """The fields of each data line of a UCD text file, comments dropped."""
    with open(os.path.join(data_dir, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    """"0041" or "0041..005A" as (first, last)."""
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)
