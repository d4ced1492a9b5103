// The ProTracker 3 reader on arbitrary bytes: it must answer every input
// with a tune or an error, and a tune keeps to the frame cap and register
// widths.

#include "tunes/modules/pt3_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = tunes::ReadPt3(tunes::Bytes(data, size));
    if (!result) {
        return 0;
    }
    if (result->tune.has_value() == !result->error.empty()) {
        std::abort();
    }
    if (result->tune) {
        if (result->tune->frames.empty() || result->tune->frames.size() > tunes::kMaxFrames) {
            std::abort();
        }
        for (const auto& frame : result->tune->frames) {
            if (frame[1] > 0x0F || frame[6] > 0x1F || frame[8] > 0x1F ||
                (frame[13] != tunes::kNoEnvelopeWrite && frame[13] > 0x0F)) {
                std::abort();
            }
        }
    }
    return 0;
}
