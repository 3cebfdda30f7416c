// The +-1 embedder's benchmarks, registered by the benchmark program's main.
#ifndef QUILL_BENCH_TERNARY_BENCH_H
#define QUILL_BENCH_TERNARY_BENCH_H

// Failed self-checks are counted in *check_failures.
void register_ternary(bool tiny, int *check_failures);

#endif
