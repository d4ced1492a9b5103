// The .ay reader and the Z80 machine on arbitrary bytes: every input gets a
// tune or an error, a tune keeps to its length and the register widths, and
// the song number is taken from the input too so every song is reached. The
// run is capped at a few hundred frames, past the ten seconds in which a song
// must write the chip, so code that never halts still finishes quickly.

#include "tunes/ay/ay_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kFrameLimit = 520;
    const tunes::Bytes bytes(data, size);
    tunes::ReadOptions options;
    if (size > 17) {
        options.song = std::size_t{data[17]} % 4 + 1;
    }
    const auto result = tunes::ReadAy(bytes, options, {kFrameLimit});
    if (!result) {
        return 0;
    }
    if (result->tune.has_value() == !result->error.empty()) {
        std::abort();
    }
    if (result->tune) {
        const auto& frames = result->tune->frames;
        if (frames.size() > kFrameLimit) {
            std::abort();
        }
        for (const auto& frame : frames) {
            if (frame[1] > 0x0F || frame[6] > 0x1F || frame[8] > 0x1F ||
                (frame[13] != tunes::kNoEnvelopeWrite && frame[13] > 0x0F)) {
                std::abort();
            }
        }
    }
    return 0;
}
