// The JPEG cost functions' benchmarks, registered by the benchmark program's main.
#ifndef QUILL_BENCH_COSTS_JPEG_BENCH_H
#define QUILL_BENCH_COSTS_JPEG_BENCH_H

// Failed self-checks are counted in *check_failures.
void register_costs_jpeg(bool tiny, int *check_failures);

#endif
