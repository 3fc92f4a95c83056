// The host of the benchmarks: answers what construction, the build and
// ProcessBlock ask (block length, sample rate, a Play Buffer input of the block
// length, one pin each way). Benchmarks set the block length and rate first.
#ifndef FILTER_BENCH_HOST_H
#define FILTER_BENCH_HOST_H

#include <cstdint>

#include "ZelEffect.h"

namespace bench {

inline int32_t hostBlock = 512;
inline int32_t hostRate = 44100;

inline int32_t FILTER_CDECL Host(ZelEffect*, int32_t request, HostArg a, HostArg b) {
    switch (request) {
    case HOST_GET_STREAM_VALUE:
        return a == 0 ? hostBlock : hostRate;
    case HOST_GET_INPUT_FORMAT: {
        StreamFormat* f = reinterpret_cast<StreamFormat*>(b);
        *f = StreamFormat{};
        f->flags = FORMAT_PLAY_BUFFER;
        f->count = hostBlock;
        f->secondCount = hostBlock;
        return 0;
    }
    case HOST_INPUT_COUNT:
    case HOST_OUTPUT_COUNT:
        return 1;
    default:
        return 0;
    }
}

} // namespace bench

#endif // FILTER_BENCH_HOST_H
