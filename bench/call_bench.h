// Rows of the whole embedder call (call_bench.cpp), registered beside quill_bench's own.
#ifndef QUILL_BENCH_CALL_BENCH_H
#define QUILL_BENCH_CALL_BENCH_H

// Registers the rows; tiny: a 32 x 32 cover, one iteration each (the smoke run).
void register_call_benchmarks(bool tiny);
// Rows whose check failed.
int call_benchmark_failures();

#endif
