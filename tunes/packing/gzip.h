#pragma once

#include "tunes/packing/unpacked.h"
#include "tunes/tune.h"

#include <cstdint>

namespace tunes {

// How a deflate stream is wrapped: a gzip member (VGZ) or a zlib stream (FYM).
enum class Wrapper { Gzip, Zlib };

// True when the bytes start with a gzip member header (deflate, no reserved
// flags).
bool LooksLikeGzip(Bytes bytes);

// True when the bytes start with a zlib stream header: deflate with a window
// of at most 32 KiB, no preset dictionary, the header's check bits right.
// Only two bytes: one stream in 31 with any deflate first byte passes.
bool LooksLikeZlib(Bytes bytes);

// The stream's content (gzip: its first member's); more than `limit` bytes of
// it is an error.
Unpacked Inflate(Bytes bytes, Wrapper wrapper, std::size_t limit = kMaxUnpackedBytes);

// The first `count` bytes of the content, unpacking no further: fewer, with
// an error, when the stream ends, is cut short or is damaged before them.
Unpacked InflateStart(Bytes bytes, Wrapper wrapper, std::size_t count);

inline Unpacked Gunzip(Bytes bytes, std::size_t limit = kMaxUnpackedBytes) {
    return Inflate(bytes, Wrapper::Gzip, limit);
}

} // namespace tunes
