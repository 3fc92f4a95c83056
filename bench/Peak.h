// The machine's multiply-add peak, which the FIR timings state their rates against.
//
//   BM_FmaPeak   independent AVX2 FMA chains in registers (bench_peak.cpp)
#ifndef FILTER_BENCH_PEAK_H
#define FILTER_BENCH_PEAK_H

// Multiply-adds per second of the FMA chains, best of ten short runs after a warm-up,
// measured once per process; 0 where the processor has no AVX2+FMA.
double PeakMacRate();

#endif
