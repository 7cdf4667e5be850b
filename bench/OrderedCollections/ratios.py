#!/usr/bin/env python3
"""Ratios of OrderedDictionary against tsl::ordered_map and std::unordered_map.

Usage: ordered_collections_bench --benchmark_format=json > out.json
       bench/OrderedCollections/ratios.py out.json
Times are per item; a ratio below 1 means ours is faster (or smaller).
"""
import json
import sys
from collections import defaultdict

data = json.load(open(sys.argv[1]))
rows = defaultdict(dict)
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
    rows[(operation, key, size)][container] = value

print(f"| operation | key | size | ours | tsl | std | ours/tsl | ours/std |")
print(f"|---|---|---|---|---|---|---|---|")
for (operation, key, size), values in rows.items():
    if not {"ours", "tsl", "std"} <= values.keys():
        continue
    unit = " B" if operation == "Memory" else " ns"
    o, t, s = values["ours"], values["tsl"], values["std"]
    print(f"| {operation} | {key} | {size} | {o:.1f}{unit} | {t:.1f}{unit} | {s:.1f}{unit} | {o / t:.2f} | {o / s:.2f} |")
