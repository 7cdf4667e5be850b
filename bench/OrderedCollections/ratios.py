#!/usr/bin/env python3
"""Ratios of OrderedDictionary against tsl::ordered_map and std::unordered_map.

Usage: ordered_collections_bench --benchmark_format=json > out.json
       bench/OrderedCollections/ratios.py out.json [more.json ...]
Times are per item; a ratio below 1 means ours is faster (or smaller).
Repetitions (--benchmark_repetitions, or several files of the same
benchmarks) are reduced to their median, so one noisy run does not decide a
ratio; the spread column gives the largest/smallest ours/tsl ratio seen across
repetitions when there are several.
"""
import json
import statistics
import sys
from collections import defaultdict

samples = defaultdict(lambda: defaultdict(list))
for path in sys.argv[1:]:
    data = json.load(open(path))
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        parts = b["name"].split("/")
        # Operation/key/container[/size][/manual_time ...]
        operation, key, container = parts[0], parts[1], parts[2]
        size = parts[3] if len(parts) > 3 and parts[3].isdigit() else "-"
        if operation == "Memory":
            value = b["bytes_per_element"]
        elif "items_per_second" in b:
            value = 1e9 / b["items_per_second"]  # ns per item
        else:
            value = b["real_time"]
        samples[(operation, key, size)][container].append(value)

print("| operation | key | size | ours | tsl | std | ours/tsl | ours/std | ours/tsl range |")
print("|---|---|---|---|---|---|---|---|---|")
for (operation, key, size), values in samples.items():
    if not {"ours", "tsl", "std"} <= values.keys():
        continue
    unit = " B" if operation == "Memory" else " ns"
    o, t, s = (statistics.median(values[c]) for c in ("ours", "tsl", "std"))
    pairs = [a / b for a, b in zip(values["ours"], values["tsl"])]
    spread = f"{min(pairs):.2f}-{max(pairs):.2f}" if len(pairs) > 1 else "-"
    print(f"| {operation} | {key} | {size} | {o:.1f}{unit} | {t:.1f}{unit} | {s:.1f}{unit} "
          f"| {o / t:.2f} | {o / s:.2f} | {spread} |")
