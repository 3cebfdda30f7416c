#!/usr/bin/env python3
"""Turns one run of scripts/bench (the result files in one folder) into the README's
performance tables.

Every figure comes from that one run: times per element are CPU time per call divided by
the cover length (the fastest round), the ratios to the SSE2 and AVX2 forms compare
benchmarks of the same program, and the ratios to the baseline revision compare rows that ran in turns.
Files: cur-cpp-R.json and base-cpp-R.json / base-call-R.json (Google Benchmark), cur-py-R.json
and base-py-R.json (bench/pybench.py), cur-oct-R.txt and base-oct-R.txt (bench/octave_bench.m).
"""

import argparse
import glob
import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
OPERATIONS = [
    ("forward_real", "real-cost forward pass"),
    ("forward_byte", "8-bit forward pass"),
    ("embed", "embed_message, double prices"),
    ("extract", "extract_message"),
    ("backtrack", "backward walk"),
]
FORM_ORDER = {"scalar": 0, "sse2": 1, "avx2": 2, "avx512": 3, "plain": 4}


def fields(name):
    """'call/double/p:0.5/h:10/n:262144/iterations:1' -> {'p': '0.5', 'h': '10', ...}."""
    return dict(p.split(":", 1) for p in name.split("/")[2:] if ":" in p)


def parse(name):
    """'forward_real/avx2/h:10/n:65536' -> ('forward_real', 'avx2', 10, 65536)."""
    parts = name.split("/")
    f = fields(name)
    return parts[0], parts[1], int(f["h"]), int(f["n"])


def ns_per_element(b):
    return b["cpu_time"] * UNIT_NS[b["time_unit"]] / b["n"]


def fmt_ns(x):
    if x >= 100:
        return "%.0f" % x
    if x >= 10:
        return "%.1f" % x
    return "%.2f" % x


def fmt_bytes(x):
    x = float(x)
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if x >= size:
            return "%.2f %s" % (x / size, unit)
    return "%d B" % x


def fmt_rate(x, scale):
    """Three significant digits, without an exponent."""
    x /= scale
    if x >= 100:
        return "%.0f" % x
    digits = 2
    y = x
    while y < 1 and y > 0 and digits < 8:
        y *= 10
        digits += 1
    return ("%." + str(digits) + "f") % x


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def load_cpp(paths):
    """Fastest iteration row of each benchmark over the files, and the errors."""
    results, errors, context, reps = {}, [], {}, 0
    for path in paths:
        with open(path) as f:
            run = json.load(f)
        context = context or run["context"]
        reps_here = 0
        for b in run["benchmarks"]:
            if b.get("run_type", "iteration") != "iteration":
                continue
            if b.get("error_occurred"):
                error = (b["name"], b.get("error_message", ""))
                if error not in errors:
                    errors.append(error)
                continue
            reps_here = max(reps_here, b.get("repetitions", 1))
            # Of several runs keep the fastest: interference only ever adds time.
            name = b["name"]
            if name not in results or b["cpu_time"] < results[name]["cpu_time"]:
                results[name] = b
        reps += reps_here
    return results, errors, context, reps


def load_python(paths):
    rows = {}
    for path in paths:
        with open(path) as f:
            for r in json.load(f)["rows"]:
                key = (r["prices"], r["payload"], r["threads"])
                if key not in rows or r["covers_per_s"] > rows[key]["covers_per_s"]:
                    rows[key] = r
    return rows


def load_octave(paths):
    rows = {}
    for path in paths:
        with open(path) as f:
            for line in f:
                name, seconds = line.split()
                rows[name] = min(rows.get(name, float("inf")), float(seconds))
    return rows


def load_first(paths):
    """Per cost and picture: each fresh process's first call and its fastest repeated call."""
    rows = {}
    for path in paths:
        with open(path) as f:
            for line in f:
                r = json.loads(line)
                row = rows.setdefault(
                    (r["cost"], "%d × %d" % (r["rows"], r["cols"])),
                    {"first": [], "repeated": [], "faults": [], "calls": 0},
                )
                row["calls"] = max(row["calls"], len(r["cpu_seconds"]))
                row["first"].append(r["cpu_seconds"][0])
                row["faults"].append(r["minor_faults"][0])
                if len(r["cpu_seconds"]) > 1:
                    row["repeated"].append(min(r["cpu_seconds"][1:]))
    return rows


def ratio(base, cur):
    return "%.2f×" % (base / cur) if base and cur else "—"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("results", help="folder of scripts/bench's result files")
    ap.add_argument("--cpu", default="unknown CPU")
    ap.add_argument("--cores", default="?", help="the cores the run was given (affinity)")
    ap.add_argument("--machine-cores", default="", help="the machine's cores, if more")
    ap.add_argument("--compiler", default="")
    ap.add_argument("--commit", default="")
    ap.add_argument("--baseline", default="", help="the baseline revision, if one ran")
    ap.add_argument("--command", default="scripts/bench")
    args = ap.parse_args()

    files = lambda pattern: sorted(glob.glob(os.path.join(args.results, pattern)))
    current, errors, ctx, reps = load_cpp(files("cur-cpp-*.json"))
    baseline, base_errors, _, _ = load_cpp(files("base-cpp-*.json") + files("base-call-*.json"))
    rev = args.baseline
    vs = "vs " + rev if rev else None
    results = {}
    for name, b in current.items():
        if not name.startswith(("call", "costs/", "features/")):
            results[parse(name)] = b
    # Rows of each build's best form carry that form in their name ("embed/avx512/..."): they
    # compare with the baseline's best-form row of the same operation, h and n.
    BEST_FORM_OPS = ("embed", "embed_polled", "scale_embed", "scale_pass", "bounded_embed")
    base_best = {}
    for name, b in baseline.items():
        if name.split("/")[0] in BEST_FORM_OPS:
            op, _, h, n = parse(name)
            base_best[(op, h, n)] = b

    def base_ns(b):
        if b["name"] in baseline:
            return ns_per_element(baseline[b["name"]])
        if b["name"].split("/")[0] in BEST_FORM_OPS:
            op, _, h, n = parse(b["name"])
            if (op, h, n) in base_best:
                return ns_per_element(base_best[(op, h, n)])
        return None

    best = ctx.get("quill_best_form", "?")
    forms = ctx.get("quill_forms", "?")
    in_use = ctx.get("quill_forms_in_use", best)
    # The form embed_message runs per pass and height ("7:avx2,8:avx512,...").
    runs = {
        op: dict((int(h), f) for h, f in (p.split(":") for p in ctx[key].split(",")))
        for op, key in (("forward_real", "quill_runs_real"), ("forward_byte", "quill_runs_byte"))
        if key in ctx
    }
    commit = ("commit " + args.commit) if args.commit else "commit unknown"
    pinned = args.machine_cores not in ("", args.cores)
    cores = (
        "%s of the machine's %s cores (pinned, e.g. by taskset; the all-cores Python "
        "rows use the %s given)" % (args.cores, args.machine_cores, args.cores)
        if pinned
        else "%s cores" % args.cores
    )
    if reps:
        print(
            "Measured on %s, %s (Google Benchmark, one thread, best of %d runs), "
            "%s; %s; %s."
            % (
                args.cpu,
                cores,
                reps,
                ctx.get("date", "")[:10],
                args.compiler or "compiler unknown",
                commit,
            )
        )
        print(
            "Forms of the forward pass on this CPU: %s (embed_message runs: %s). "
            "Command: `%s`." % (forms, in_use, args.command)
        )
    else:
        print(
            "Measured on %s, %s; %s; %s. Command: `%s`."
            % (args.cpu, cores, args.compiler or "compiler unknown", commit, args.command)
        )
    if rev:
        print(
            '"vs %s" columns: the time of revision %s divided by this one\'s, both measured '
            "in the same run, in turns (above 1: faster than %s)." % (rev, rev, rev)
        )
    print()

    # The whole call from each front end.
    rows = []
    sizes = set()
    calls = sorted((k for k in current if k.startswith("call/")), reverse=True)
    calls += sorted((k for k in current if k.startswith("call_cold/")), reverse=True)
    calls += sorted((k for k in current if k.startswith("call_extract/")), reverse=True)
    for name in calls:
        b = current[name]
        prices, f = name.split("/")[1], fields(name)
        ns = ns_per_element(b)
        sizes.add(f["n"])
        # A cold call's baseline is the baseline's call: it kept no path store.
        bns = base_ns(b)
        if name.startswith("call_cold/"):
            warm = "call/" + name[len("call_cold/") :]
            bns = ns_per_element(baseline[warm]) if warm in baseline else None
        if name.startswith("call_extract/"):
            row = ["C++ `extract_message`", "—", f["p"], f["h"], "1", fmt_ns(ns) + " ns / element"]
        elif name.startswith("call_cold/"):
            row = [
                "C++ `embed_message`, fresh path store",
                prices,
                f["p"],
                f["h"],
                "1",
                fmt_ns(ns) + " ns / element",
            ]
        else:
            row = ["C++ `embed_message`", prices, f["p"], f["h"], "1", fmt_ns(ns) + " ns / element"]
        if rev:
            row.append(fmt_ns(bns) + " ns / element" if bns else "—")
            row.append(ratio(bns, ns))
        rows.append(row)
    py_cur = load_python(files("cur-py-*.json"))
    py_base = load_python(files("base-py-*.json"))
    for key in sorted(py_cur, key=lambda k: (k[0], -k[1], k[2])):
        r = py_cur[key]
        prices, payload, threads = key
        sizes.add(str(r["n"]))
        front = "Python `quill.embed_ternary`" if prices == "±1" else "Python `quill.embed`"
        shown = "double, ±1" if prices == "±1" else prices
        if threads == 1:
            ns = 1e9 / r["covers_per_s"] / r["n"]
            row = [front, shown, "%g" % payload, r["h"], 1, fmt_ns(ns) + " ns / element"]
            if rev:
                b = py_base.get(key)
                bns = 1e9 / b["covers_per_s"] / b["n"] if b else None
                row += [fmt_ns(bns) + " ns / element" if bns else "—", ratio(bns, ns)]
        else:
            row = [
                front,
                shown,
                "%g" % payload,
                r["h"],
                threads,
                "%.1f covers / s" % r["covers_per_s"],
            ]
            if rev:
                b = py_base.get(key)
                row += [
                    "%.1f covers / s" % b["covers_per_s"] if b else "—",
                    ratio(r["covers_per_s"], b["covers_per_s"] if b else None),
                ]
        rows.append(row)
    oct_cur = load_octave(files("cur-oct-*.txt"))
    oct_base = load_octave(files("base-oct-*.txt"))
    for name in sorted(oct_cur, reverse=True):
        prices, f = name.split("/")[1], fields(name)
        sizes.add(f["n"])
        ns = oct_cur[name] * 1e9 / int(f["n"])
        row = ["Octave `quillset`", prices, f["p"], f["h"], 1, fmt_ns(ns) + " ns / element"]
        if rev:
            bns = oct_base[name] * 1e9 / int(f["n"]) if name in oct_base else None
            row += [fmt_ns(bns) + " ns / element" if bns else "—", ratio(bns, ns)]
        rows.append(row)
    if rows:
        print(
            "The whole call as users make it: a fresh call on a cover of n elements "
            "(n = %s), stego vector returned (extraction: of the stego vector of an "
            "embedding, message returned), one call after another, so that each call but "
            'the first takes the path store that the one before kept; "fresh path store": '
            "the kept stores given back before each call (untimed), as for the first call "
            "of a process, against the same baseline call. One thread: time per cover "
            "element; all cores%s: covers per second of a `ThreadPoolExecutor`."
            % (", ".join(sorted(sizes)), " (the %s given: pinned)" % args.cores if pinned else "")
        )
        print()
        header = ["front end", "prices", "payload", "h", "threads", "this build"]
        if rev:
            header += [rev, vs]
        print(table(header, rows))
        print()
    rows = []
    for key in sorted(k for k in py_cur if k[0] == "±1"):
        binary = py_cur.get(("double",) + key[1:])
        if not binary:
            continue
        t, b = 1.0 / py_cur[key]["covers_per_s"], 1.0 / binary["covers_per_s"]
        rows.append(
            ["%g" % key[1], key[2], "%.1f" % (1e3 * t), "%.1f" % (1e3 * b), "%.2f×" % (t / b)]
        )
    if rows:
        print(
            "The ±1 call through Python (`quill.embed_ternary`, uint8 values, the double "
            "prices for both changes) beside one binary call (`quill.embed`) of the same "
            "size, payload, prices and h, same run; ms per cover (with several threads: "
            "wall time over covers)."
        )
        print()
        print(
            table(["payload", "threads", "±1 ms / cover", "binary ms / cover", "±1 / binary"], rows)
        )
        print()

    # Main table: every operation, height and form.
    rows = []
    for op, label in OPERATIONS:
        keys = sorted(
            (k for k in results if k[0] == op), key=lambda k: (k[2], FORM_ORDER.get(k[1], 9))
        )
        for key in keys:
            b = results[key]
            _, form, h, n = key
            ns = ns_per_element(b)
            to_form = {}
            for other in ("sse2", "avx2"):
                same = [
                    v
                    for k, v in results.items()
                    if op.startswith("forward")
                    and k[0] == op
                    and k[1] == other
                    and k[2] == h
                    and k[3] == n
                ]
                to_form[other] = "%.2f×" % (ns_per_element(same[0]) / ns) if same else "—"
            updates = (
                "—" if op in ("extract", "backtrack") else fmt_rate(b["state_updates_per_s"], 1e9)
            )
            form_label = ("best = " + form) if op == "embed" else form
            row = [
                label,
                h,
                n,
                form_label,
                fmt_ns(ns),
                fmt_rate(b["elements_per_s"], 1e6),
                updates,
                to_form["sse2"],
                to_form["avx2"],
            ]
            if rev:
                row.append(ratio(base_ns(b), ns))
            rows.append(row)
    if rows:  # a run filtered to other benchmarks has none
        print(
            "Time per cover element at relative payload 1/2 (m = n/2); the forward passes "
            'write the path store. "vs SSE2" and "vs AVX2" are that form\'s time divided '
            "by this one's, measured in the same run (above 1: faster)."
        )
        print()
        header = [
            "operation",
            "h",
            "n",
            "form",
            "ns / element",
            "M elements / s",
            "G state updates / s",
            "vs SSE2",
            "vs AVX2",
        ]
        print(table(header + ([vs] if rev else []), rows))
        print()

    # Peak heap of embed_message against its model.
    rows = []
    for key in sorted(
        (k for k in results if k[0] in ("embed", "scale_embed")), key=lambda k: (k[2], k[3])
    ):
        b = results[key]
        _, _, h, n = key
        path, states, plan = b["path_store_bytes"], b["state_array_bytes"], b["plan_bytes"]
        peak = b["peak_heap_bytes"]
        model = path + states
        rows.append(
            [
                h,
                n,
                fmt_bytes(path),
                fmt_bytes(states),
                fmt_bytes(plan),
                fmt_bytes(peak),
                "%+.1f%%" % (100.0 * (peak - model) / model),
                "%+.1f%%" % (100.0 * (peak - model - plan) / (model + plan)),
            ]
        )
    if rows:
        print(
            "Peak heap of one embed_message call (double prices, stego vector wanted), counted by "
            "the benchmark's allocator wrapper (usable block sizes, and the length of the "
            "path store's own mapping). State arrays: state costs and alignment slack; plan: "
            "block kinds and widths (8 bytes per message bit) and both submatrices."
        )
        print()
        print(
            table(
                [
                    "h",
                    "n",
                    "PathStore",
                    "state arrays",
                    "plan",
                    "peak heap",
                    "peak vs PathStore + state arrays",
                    "peak vs all three",
                ],
                rows,
            )
        )
        print()

    # Growth with n at the default height.
    rows = []
    scale = sorted(k for k in results if k[0] == "scale_embed")
    for key in scale:
        _, form, h, n = key
        embed = results[key]
        embed_ns = ns_per_element(embed)
        passes = [v for k, v in results.items() if k[0] == "scale_pass" and k[2] == h and k[3] == n]
        pass_ns = ns_per_element(passes[0]) if passes else None
        row = [n, fmt_ns(embed_ns)]
        if rev:
            row.append(ratio(base_ns(embed), embed_ns))
        row.append(fmt_ns(pass_ns) if pass_ns else "—")
        if rev:
            row.append(ratio(base_ns(passes[0]), pass_ns) if passes else "—")
        row += [
            "%.2f" % (embed_ns / pass_ns) if pass_ns else "—",
            fmt_bytes(embed["path_store_bytes"]),
        ]
        rows.append(row)
    if rows:
        print(
            "Growth with the cover length n at h = %d (form %s): a flat column is linear "
            "time. embed_message / pass is the whole call against the pass alone (the rest: "
            "matrix, a fresh path store's allocation and first touch, the backward walk)."
            % (scale[0][2], scale[0][1])
        )
        print()
        header = ["n", "embed_message ns / element"] + ([vs] if rev else [])
        header += ["real pass ns / element"] + ([vs] if rev else [])
        print(table(header + ["embed_message / pass", "PathStore"], rows))
        print()

    # The bounded mode against the full path store, side by side in this run.
    rows = []
    bounded = sorted(k for k in results if k[0] == "bounded_embed")
    for key in bounded:
        _, form, h, n = key
        full = results.get(("scale_embed", form, h, n))
        if not full:
            continue
        b = results[key]
        rows.append(
            [
                n,
                fmt_ns(ns_per_element(full)),
                fmt_bytes(full["peak_heap_bytes"]),
                fmt_ns(ns_per_element(b)),
                fmt_bytes(b["peak_heap_bytes"]),
                fmt_bytes(b["max_memory"]),
                "%.2f" % (ns_per_element(b) / ns_per_element(full)),
            ]
        )
    if rows:
        print(
            "Bounded memory at h = %d (form %s): embed_message with the full path store "
            "(no budget) and with `max_memory` = the budget shown (64 MiB, or the least "
            "the bounded mode needs where the full store would fit in 64 MiB); same cost and "
            "stego vector, checked. Peak heap counted by the benchmark's allocator wrapper; "
            "the stego vector is allocated before the call." % (bounded[0][2], bounded[0][1])
        )
        print()
        print(
            table(
                [
                    "n",
                    "full store ns / element",
                    "full store peak heap",
                    "bounded ns / element",
                    "bounded peak heap",
                    "budget",
                    "bounded / full time",
                ],
                rows,
            )
        )
        print()

    # Growth with h, fastest form.
    def best_ns(op, h):
        form = runs.get(op, {}).get(h, best)
        vals = [
            ns_per_element(v)
            for k, v in results.items()
            if k[0] == op and k[2] == h and (k[1] == form or op == "embed")
        ]
        return vals[0] if vals else None

    rows = []
    heights = sorted({k[2] for k in results if k[0] == "forward_real"})
    prev = {}
    for h in heights:
        row = [h]
        for op in ("forward_real", "forward_byte", "embed"):
            ns = best_ns(op, h)
            if ns is None:
                row += ["—", "—"]
                continue
            row.append(fmt_ns(ns))
            row.append("%.2f×" % (ns / prev[op]) if prev.get(op) else "—")
            prev[op] = ns
        rows.append(row)
    if rows:
        print(
            "Growth with the height h (the forms that embed_message runs: %s): time per "
            "element and its ratio to the height below (the trellis doubles with each unit "
            "of h)." % in_use
        )
        print()
        print(
            table(
                [
                    "h",
                    "real pass ns / element",
                    "× h−1",
                    "8-bit pass ns / element",
                    "× h−1",
                    "embed_message ns / element",
                    "× h−1",
                ],
                rows,
            )
        )
        print()

    # The cancel check: embed_message polling a check that never cancels, against none.
    rows = []
    for key in sorted(k for k in results if k[0] == "embed_polled"):
        plain = [v for k, v in results.items() if k[0] == "embed" and k[2:] == key[2:]]
        if not plain:
            continue
        polled_ns, plain_ns = ns_per_element(results[key]), ns_per_element(plain[0])
        rows.append(
            [
                key[2],
                key[3],
                fmt_ns(plain_ns),
                fmt_ns(polled_ns),
                "%.3f" % (polled_ns / plain_ns),
                "%.0f" % results[key].get("polls", 0),
            ]
        )
    if rows:
        print(
            "The cancel check (form %s): embed_message without one and with one that never "
            "cancels, polled between blocks once 2^24 state updates have passed; same run." % best
        )
        print()
        print(
            table(
                [
                    "h",
                    "n",
                    "no check ns / element",
                    "polled ns / element",
                    "polled / none",
                    "polls a call",
                ],
                rows,
            )
        )
        print()

    # The +-1 embedder beside one binary embedding of the same payload.
    def ms(b):
        return b["cpu_time"] * UNIT_NS[b["time_unit"]] / 1e6

    rows = []
    for key in sorted(k for k in results if k[0] == "ternary_embed"):
        _, form, h, n = key
        whole = ms(results[key])
        row = [form.split("-", 1)[1], h, n, "%.1f" % whole]
        binary = results.get(("ternary_binary", form, h, n))
        row += ["%.1f" % ms(binary), "%.2f×" % (whole / ms(binary))] if binary else ["—", "—"]
        for op in ("ternary_lambda", "ternary_lambda_layer"):
            b = results.get((op, form, h, n))
            row += ["%.1f" % ms(b), "%.1f%%" % (100.0 * ms(b) / whole)] if b else ["—", "—"]
        if rev:
            # The baseline's ±1 call and its ratio to one binary call of the baseline.
            old = baseline.get(results[key]["name"])
            old_binary = baseline.get(binary["name"]) if binary else None
            row += [
                "%.1f" % ms(old) if old else "—",
                ratio(ms(old) if old else None, whole),
                "%.2f×" % (ms(old) / ms(old_binary)) if old and old_binary else "—",
            ]
        rows.append(row)
    if rows:
        print(
            "The ±1 embedder (embed_ternary, keyed order) on a synthetic textured picture with "
            "HILL prices, beside one binary embedding (embed_message) of the same payload in "
            "the same order, and its lambda search alone: the passes up to the one that "
            "confirms lambda, and as the call runs it (the limits of the prices known from its "
            "gathering pass), whose last pass also writes layer 1's prices. Times per call in "
            "ms."
        )
        print()
        print(
            table(
                [
                    "bits per pixel",
                    "h",
                    "n",
                    "±1 call",
                    "binary call",
                    "±1 / binary",
                    "lambda search",
                    "share of the ±1 call",
                    "search with layer prices",
                    "share",
                ]
                + (["±1 call of " + rev, vs, "its ±1 / binary"] if rev else []),
                rows,
            )
        )
        print()

    # The cost functions: each form's time and its ratio to the plain form's.
    costs = {}
    for name, b in current.items():
        if name.startswith("costs/"):
            _, cost, form = name.split("/")[:3]
            f = fields(name)
            call = "first" if f.get("first") == "1" else "repeated"
            costs[(cost, "%s × %s" % (f["rows"], f["cols"]), form, call)] = ms(b)
    rows = []
    for (cost, size, form, call), t in sorted(costs.items()):
        plain = costs.get((cost, size, "scalar", call))
        repeated = costs.get((cost, size, form, "repeated"))
        rows.append(
            [
                cost,
                size,
                form,
                call,
                "%.2f" % t,
                "%.2f×" % (plain / t) if plain and form != "scalar" else "—",
                "%.2f×" % (t / repeated) if repeated and call == "first" else "—",
            ]
        )
    if rows:
        print(
            "The picture costs on a synthetic textured picture (MiPOD at 0.4 bits per pixel), "
            "per call in ms, and each vector form's speed-up over the plain form. "
            '"repeated": calls after a first one, each taking the heap that the call before '
            'kept (3 timed calls at 12 megapixels); "first": the first call of a process, '
            "the kept heaps given back before each call, so that it maps and touches a fresh "
            'one ("first / repeated": its time over the repeated call\'s).'
        )
        print()
        print(
            table(["cost", "picture", "form", "call", "ms", "vs plain", "first / repeated"], rows)
        )
        print()

    # First calls, each in a fresh process, against the repeated calls of the same processes.
    first = load_first(files("cur-first-*.jsonl"))
    base_first = load_first(files("base-first-*.jsonl"))
    rows = []
    for key in sorted(first):
        r, b = first[key], base_first.get(key)
        cur_first, cur_rep = min(r["first"]), min(r["repeated"], default=None)
        row = [
            key[0],
            key[1],
            "%s–%s" % (fmt_ns(1e3 * cur_first), fmt_ns(1e3 * max(r["first"]))),
            fmt_ns(1e3 * cur_rep) if cur_rep else "—",
            "%.2f×" % (cur_first / cur_rep) if cur_rep else "—",
            max(r["faults"]),
        ]
        if rev:
            base_rep = min(b["repeated"], default=None) if b else None
            row += [
                "%s–%s" % (fmt_ns(1e3 * min(b["first"])), fmt_ns(1e3 * max(b["first"])))
                if b
                else "—",
                fmt_ns(1e3 * base_rep) if base_rep else "—",
                ratio(min(b["first"]), cur_first) if b else "—",
                ratio(base_rep, cur_rep),
            ]
        rows.append(row)
    if rows:
        print(
            "First and repeated calls (bench/first_call.cpp): each process makes %d calls in a "
            "row; its first maps and touches the call's heap, the later ones take the heap that "
            "the call before kept. CPU time per call in ms: the first call's fastest and slowest "
            "over %d fresh processes, and the fastest repeated call; the first call's minor "
            "page faults (in which the kernel clears the heap's fresh pages)."
            % (
                max(r["calls"] for r in first.values()),
                max(len(r["first"]) for r in first.values()),
            )
        )
        print()
        print(
            table(
                [
                    "cost",
                    "picture",
                    "first call",
                    "repeated call",
                    "first / repeated",
                    "faults of the first",
                ]
                + (
                    [
                        "first call of " + rev,
                        "repeated call of " + rev,
                        "first: %s / current" % rev,
                        "repeated: %s / current" % rev,
                    ]
                    if rev
                    else []
                ),
                rows,
            )
        )
        print()

    # The feature sets: each form's time and its ratio to the plain form's.
    sets = {}
    for name, b in current.items():
        if name.startswith("features/"):
            _, feature_set, form = name.split("/")[:3]
            f = fields(name)
            sets[(feature_set, "%s × %s" % (f["rows"], f["cols"]), form)] = ms(b)
    rows = []
    for (feature_set, size, form), t in sorted(sets.items()):
        plain = sets.get((feature_set, size, "scalar"))
        rows.append(
            [
                feature_set.upper(),
                size,
                form,
                "%.2f" % t,
                "%.2f×" % (plain / t) if plain and form != "scalar" else "—",
            ]
        )
    if rows:
        print(
            "The feature sets on a synthetic textured picture compressed at quality 75, one "
            "thread, per call in ms, and each vector form's speed-up over the plain form."
        )
        print()
        print(table(["features", "picture", "form", "ms", "vs plain"], rows))
        print()

    if ctx.get("library_build_type") == "debug":
        print(
            "(Debian's Google Benchmark package reports itself as a debug build; that "
            "concerns the timing library only, quill is built in Release mode.)"
        )
        print()
    status = 0
    for title, errs in (
        ("Self-checks FAILED", errors),
        ("Self-checks of %s FAILED" % rev, base_errors),
    ):
        if errs:
            print("%s, these benchmarks posted no figure:" % title)
            for name, message in errs:
                print("- %s: %s" % (name, message))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
