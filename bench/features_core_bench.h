// The feature sets' benchmarks, registered by the benchmark program's main.
#ifndef QUILL_BENCH_FEATURES_CORE_BENCH_H
#define QUILL_BENCH_FEATURES_CORE_BENCH_H

// Failed self-checks are counted in *check_failures.
void register_features(bool tiny, int *check_failures);

#endif
