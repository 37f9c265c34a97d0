// How a length is cut into reads: full chunks and a remainder, in unsigned
// 32-bit arithmetic.
#pragma once

#include "platform_api.h"

namespace korvane {

struct ChunkPlan {
    DWORD fullChunks;
    DWORD remainder;
};

inline ChunkPlan MakeChunkPlan(DWORD length, DWORD chunkSize) {
    return ChunkPlan{length / chunkSize, length % chunkSize};
}

}  // namespace korvane
