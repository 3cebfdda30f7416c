#!/usr/bin/env python3
"""Turns one run of quill_bench (its JSON output) into the README's performance tables.

Every figure comes from that one run: times per element are CPU time per call divided by
the cover length (the fastest repetition), and the ratios to the SSE2 form compare
benchmarks of the same run.
"""
import argparse
import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
OPERATIONS = [
    ("forward_real", "real-cost forward pass"),
    ("forward_byte", "8-bit forward pass"),
    ("embed", "embed_message, double prices"),
    ("extract", "extract_message"),
]
FORM_ORDER = {"scalar": 0, "sse2": 1, "avx2": 2, "plain": 3}


def parse(name):
    """'forward_real/avx2/h:10/n:65536' -> ('forward_real', 'avx2', 10, 65536)."""
    parts = name.split("/")
    fields = dict(p.split(":", 1) for p in parts[2:] if ":" in p)
    return parts[0], parts[1], int(fields["h"]), int(fields["n"])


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("json")
    ap.add_argument("--cpu", default="unknown CPU")
    ap.add_argument("--cores", default="?")
    ap.add_argument("--compiler", default="")
    ap.add_argument("--commit", default="")
    ap.add_argument("--command", default="scripts/bench")
    args = ap.parse_args()

    with open(args.json) as f:
        run = json.load(f)
    results = {}
    errors = []
    for b in run["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        if b.get("error_occurred"):
            error = (b["name"], b.get("error_message", ""))
            if error not in errors:
                errors.append(error)
            continue
        # Of several repetitions keep the fastest: interference only ever adds time.
        key = parse(b["name"])
        if key not in results or b["cpu_time"] < results[key]["cpu_time"]:
            results[key] = b

    ctx = run["context"]
    best = ctx.get("quill_best_form", "?")
    forms = ctx.get("quill_forms", "?")
    reps = max([b.get("repetitions", 1) for b in run["benchmarks"]] or [1])
    print("Measured on %s, %s cores (Google Benchmark, one thread, best of %d repetitions), "
          "%s; %s; %s." % (args.cpu, args.cores, reps, ctx.get("date", "")[:10], args.compiler or "compiler unknown",
        ("commit " + args.commit) if args.commit else "commit unknown"))
    print("Forms of the forward pass on this CPU: %s (fastest: %s). Command: `%s`." % (
        forms, best, args.command))
    print()

    # Main table: every operation, height and form.
    rows = []
    for op, label in OPERATIONS:
        keys = sorted((k for k in results if k[0] == op),
                      key=lambda k: (k[2], FORM_ORDER.get(k[1], 9)))
        for key in keys:
            b = results[key]
            _, form, h, n = key
            ns = ns_per_element(b)
            ratio = "—"
            if op.startswith("forward"):
                sse2 = [v for k, v in results.items()
                        if k[0] == op and k[1] == "sse2" and k[2] == h and k[3] == n]
                if sse2:
                    ratio = "%.2f×" % (ns_per_element(sse2[0]) / ns)
            updates = "—" if op == "extract" else fmt_rate(b["state_updates_per_s"], 1e9)
            form_label = ("best = " + form) if op == "embed" else form
            rows.append([label, h, n, form_label, fmt_ns(ns),
                         fmt_rate(b["elements_per_s"], 1e6), updates, ratio])
    if rows:  # a run filtered to other benchmarks has none
        print("Time per cover element at relative payload 1/2 (m = n/2); the forward passes "
              "write the path store. \"vs SSE2\" is the SSE2 form's time divided by this one's "
              "(above 1: faster than SSE2).")
        print()
        print(table(["operation", "h", "n", "form", "ns / element", "M elements / s",
                     "G state updates / s", "vs SSE2"], rows))
        print()

    # Peak heap of embed_message against its model.
    rows = []
    for key in sorted((k for k in results if k[0] in ("embed", "scale_embed")),
                      key=lambda k: (k[2], k[3])):
        b = results[key]
        _, _, h, n = key
        path, states, plan = b["path_store_bytes"], b["state_array_bytes"], b["plan_bytes"]
        peak = b["peak_heap_bytes"]
        model = path + states
        rows.append([h, n, fmt_bytes(path), fmt_bytes(states), fmt_bytes(plan),
                     fmt_bytes(peak), "%+.1f%%" % (100.0 * (peak - model) / model),
                     "%+.1f%%" % (100.0 * (peak - model - plan) / (model + plan))])
    if rows:
        print("Peak heap of one embed_message call (double prices, stego vector wanted), counted by "
              "the benchmark's allocator wrapper (usable block sizes). State arrays: state costs and "
              "alignment slack; plan: block kinds and widths (8 bytes per message "
              "bit) and both submatrices.")
        print()
        print(table(["h", "n", "PathStore", "state arrays", "plan", "peak heap",
                     "peak vs PathStore + state arrays", "peak vs all three"], rows))
        print()

    # Growth with n at the default height.
    rows = []
    scale = sorted(k for k in results if k[0] == "scale_embed")
    for key in scale:
        _, form, h, n = key
        embed_ns = ns_per_element(results[key])
        passes = [v for k, v in results.items() if k[0] == "scale_pass" and k[2] == h and k[3] == n]
        pass_ns = ns_per_element(passes[0]) if passes else None
        rows.append([n, fmt_ns(embed_ns), fmt_ns(pass_ns) if pass_ns else "—",
                     "%.2f" % (embed_ns / pass_ns) if pass_ns else "—",
                     fmt_bytes(results[key]["path_store_bytes"])])
    if rows:
        print("Growth with the cover length n at h = %d (form %s): a flat column is linear "
              "time. embed_message / pass is the whole call against the pass alone (the rest: "
              "matrix, a fresh path store's allocation and first touch, the backward walk)." % (scale[0][2], scale[0][1]))
        print()
        print(table(["n", "embed_message ns / element", "real pass ns / element",
                     "embed_message / pass", "PathStore"], rows))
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
        rows.append([n, fmt_ns(ns_per_element(full)), fmt_bytes(full["peak_heap_bytes"]),
                     fmt_ns(ns_per_element(b)), fmt_bytes(b["peak_heap_bytes"]),
                     fmt_bytes(b["max_memory"]),
                     "%.2f" % (ns_per_element(b) / ns_per_element(full))])
    if rows:
        print("Bounded memory at h = %d (form %s): embed_message with the full path store "
              "(no budget) and with `max_memory` = the budget shown (64 MiB, or the least "
              "the bounded mode needs where the full store would fit in 64 MiB); same cost and "
              "stego vector, checked. Peak heap counted by the benchmark's allocator wrapper; "
              "the stego vector is allocated before the call." % (bounded[0][2], bounded[0][1]))
        print()
        print(table(["n", "full store ns / element", "full store peak heap",
                     "bounded ns / element", "bounded peak heap", "budget",
                     "bounded / full time"], rows))
        print()

    # Growth with h, fastest form.
    def best_ns(op, h):
        vals = [ns_per_element(v) for k, v in results.items()
                if k[0] == op and k[2] == h and (k[1] == best or op == "embed")]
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
        print("Growth with the height h (form %s): time per element and its ratio to the "
              "height below (the trellis doubles with each unit of h)." % best)
        print()
        print(table(["h", "real pass ns / element", "× h−1", "8-bit pass ns / element",
                     "× h−1", "embed_message ns / element", "× h−1"], rows))
        print()

    # The cancel check: embed_message polling a check that never cancels, against none.
    rows = []
    for key in sorted(k for k in results if k[0] == "embed_polled"):
        plain = [v for k, v in results.items() if k[0] == "embed" and k[2:] == key[2:]]
        if not plain:
            continue
        polled_ns, plain_ns = ns_per_element(results[key]), ns_per_element(plain[0])
        rows.append([key[2], key[3], fmt_ns(plain_ns), fmt_ns(polled_ns),
                     "%.3f" % (polled_ns / plain_ns), "%.0f" % results[key].get("polls", 0)])
    if rows:
        print("The cancel check (form %s): embed_message without one and with one that never "
              "cancels, polled between blocks once 2^24 state updates have passed; same run." % best)
        print()
        print(table(["h", "n", "no check ns / element", "polled ns / element", "polled / none",
                     "polls a call"], rows))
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
            row += (["%.1f" % ms(b), "%.1f%%" % (100.0 * ms(b) / whole)] if b else ["—", "—"])
        rows.append(row)
    if rows:
        print("The ±1 embedder (embed_ternary, keyed order) on a synthetic textured picture with "
              "HILL prices, beside one binary embedding (embed_message) of the same payload in "
              "the same order, and its lambda search alone: the passes up to the one that "
              "confirms lambda, and as the call runs it, whose last pass also writes layer 1's "
              "prices. Times per call in ms.")
        print()
        print(table(["bits per pixel", "h", "n", "±1 call", "binary call", "±1 / binary",
                     "lambda search", "share of the ±1 call", "search with layer prices",
                     "share"], rows))
        print()

    if ctx.get("library_build_type") == "debug":
        print("(Debian's Google Benchmark package reports itself as a debug build; that "
              "concerns the timing library only, quill is built in Release mode.)")
        print()
    if errors:
        print("Self-checks FAILED, these benchmarks posted no figure:")
        for name, message in errors:
            print("- %s: %s" % (name, message))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
