#!/usr/bin/env python3
"""Writes the seed corpus of the corporate key database reader into corpus/fuzz_corporate_db/:
well-formed databases and a few damaged ones, each a few hundred bytes."""
import hashlib
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_corporate_db")


def database(groups, key_offsets=None):
    """groups: [(identifier seed, name, key count)]. key_offsets overrides where each
    group's keys are said to lie."""
    keys = b""
    records = b""
    for index, (seed, name, count) in enumerate(groups):
        offset = len(keys)
        for k in range(count):
            value = bytes((seed * 7 + k * 13 + i * 3 + 1) % 255 + 1 for i in range(32))
            keys += value + hashlib.sha224(value).digest() + bytes(4)
        if key_offsets is not None:
            offset = key_offsets[index]
        identifier = bytes((seed + i) % 255 + 1 for i in range(28))
        field = name.encode("utf-8").ljust(224, b"\0")
        records += identifier + field + bytes(4) + struct.pack("<ii", offset, count * 64)
    group_table = 64 + len(keys)
    directory = group_table + len(records)
    head = b"qrlc" + struct.pack(">iii", 1, 0, 0)
    descriptor = struct.pack("<iiiH", directory, 16, 3, 1).ljust(48, b"\0")
    entries = bytes(16) + struct.pack("<iiii", group_table, len(records), 1, 2) + struct.pack("<iiii", 64, len(keys), 2, 0)
    return head + descriptor + keys + records + entries


def main():
    os.makedirs(HERE, exist_ok=True)
    two = database([(1, "office", 1), (2, "Бухгалтерия", 3)])
    seeds = {
        "empty.qkd": database([]),
        "one_group.qkd": database([(5, "staff", 2)]),
        "two_groups.qkd": two,
        "no_keys.qkd": database([(9, "empty group", 0)]),
        "shared_keys.qkd": database([(1, "a", 2), (2, "b", 1)], key_offsets=[0, 64]),
        "truncated.qkd": two[: len(two) // 2],
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
