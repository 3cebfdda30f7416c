"""Threaded throughput of the Python package: covers per second embedded by a
ThreadPoolExecutor with several worker counts, for double and uint8 prices, measured side by
side in one run. Each call is a fresh quill.embed call on a new cover, as users make it.
With --ternary, also the +-1 call (quill.embed_ternary) on uint8 values of the same size with
the double prices for both changes and the same message, beside the binary double row.

Each row also gives, for the fastest run, the process's CPU time per cover (all threads), the
kernel's share of it (first touches of fresh pages are counted there) and how busy the workers
were: CPU time over threads x wall time, below 100% when they waited, for a CPU that other
processes held, for the GIL, or at the end of the run for the last covers. The --json rows
carry the first two (cpu_s_per_cover, system_share).

Run by scripts/pybench (which installs the package) and by scripts/bench, which runs it
under the current and a baseline build in turns and reads its --json output.
"""

import argparse
import json
import os
import resource
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import quill


def cpu_times():
    """User and system CPU seconds of the process so far, all threads."""
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime, r.ru_stime


def main():
    cores = len(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(prog="scripts/pybench")
    parser.add_argument("--size", type=int, default=512, help="covers are SIZE x SIZE")
    parser.add_argument(
        "--payload", default="0.4", help="message bits per cover bit; several separated by commas"
    )
    parser.add_argument("--height", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3, help="covers per worker and run")
    parser.add_argument("--repeat", type=int, default=3, help="runs per setting; the best counts")
    parser.add_argument("--workers", default=f"1,2,{cores}")
    parser.add_argument("--cost-only", action="store_true", help="return_stego=False")
    parser.add_argument("--ternary", action="store_true", help="also the +-1 call")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--quiet", action="store_true", help="print no table")
    args = parser.parse_args()
    workers = sorted({int(w) for w in args.workers.split(",")})
    payloads = [float(p) for p in args.payload.split(",")]

    n = args.size * args.size
    rng = np.random.default_rng(1)
    count = max(workers) * args.rounds
    covers = [rng.integers(0, 2, (args.size, args.size), dtype=np.uint8) for _ in range(count)]
    real = [rng.uniform(0.0, 1.0, (args.size, args.size)) for _ in range(count)]
    byte = [rng.integers(1, 8, (args.size, args.size), dtype=np.uint8) for _ in range(count)]
    values = [rng.integers(0, 256, (args.size, args.size), dtype=np.uint8) for _ in range(count)]

    say = (lambda *a: None) if args.quiet else print
    rows = []
    for payload in payloads:
        m = int(payload * n)
        messages = [rng.integers(0, 2, m, dtype=np.uint8) for _ in range(count)]
        say(
            f"covers {args.size} x {args.size} (n = {n}), m = {m} (payload {payload}), "
            f"h = {args.height}{', cost only' if args.cost_only else ''}; {os.cpu_count()} CPUs, "
            f"{cores} usable; load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())
        )
        say(
            f"{'prices':8} {'threads':>7} {'covers':>6} {'seconds':>8} {'covers/s':>9} "
            f"{'speed-up':>8} {'CPU ms/cover':>12} {'system':>6} {'busy':>5}"
        )
        kinds = [("double", real), ("uint8", byte)] + ([("±1", real)] if args.ternary else [])
        for label, prices in kinds:

            def embed(i):
                if label == "±1":
                    return quill.embed_ternary(
                        values[i], messages[i], prices[i], prices[i], args.height
                    )
                return quill.embed(
                    covers[i], messages[i], prices[i], args.height, return_stego=not args.cost_only
                )

            reference = [embed(i) for i in range(min(2, count))]
            base = None
            for w in workers:
                jobs = list(range(w * args.rounds))
                best = float("inf")
                cpu = None
                with ThreadPoolExecutor(max_workers=w) as pool:
                    for _ in range(args.repeat):
                        start, times = time.perf_counter(), cpu_times()
                        results = list(pool.map(embed, jobs))
                        wall = time.perf_counter() - start
                        if wall < best:
                            # The process's CPU time in that run (all threads), user and system.
                            after = cpu_times()
                            best, cpu = wall, (after[0] - times[0], after[1] - times[1])
                for i, expected in enumerate(reference[: len(results)]):  # sequential results
                    if label == "±1":
                        assert np.array_equal(results[i].stego, expected.stego)
                        continue
                    assert (
                        np.array_equal(results[i], expected)
                        if args.cost_only
                        else (
                            results[i][0] == expected[0]
                            and np.array_equal(results[i][1], expected[1])
                        )
                    )
                rate = len(jobs) / best
                base = base or rate
                used = max(cpu[0] + cpu[1], 1e-6)
                say(
                    f"{label:8} {w:7d} {len(jobs):6d} {best:8.3f} {rate:9.1f} {rate / base:7.2f}x "
                    f"{1e3 * used / len(jobs):12.1f} {cpu[1] / used:6.0%} {used / (best * w):5.0%}"
                )
                rows.append(
                    {
                        "prices": label,
                        "payload": payload,
                        "threads": w,
                        "n": n,
                        "h": args.height,
                        "covers_per_s": rate,
                        "cpu_s_per_cover": used / len(jobs),
                        "system_share": cpu[1] / used,
                    }
                )
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cores": cores, "rows": rows}, f)


if __name__ == "__main__":
    main()
