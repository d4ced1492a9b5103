// Every tune reader through the one entry point the programs use: any bytes
// give a tune or an error, never both, and a tune's frames keep the limits
// and register widths whatever the file said; rescaling keeps them too.

#include "tunes/read_tune.h"
#include "tunes/rescale.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void CheckFrames(const tunes::Tune& tune) {
    if (tune.frames.empty() || tune.frames.size() > tunes::kMaxFrames) {
        std::abort();
    }
    if (tune.format == "AYR") {
        return; // a register stream plays as it stands
    }
    for (const tunes::Frame& frame : tune.frames) {
        tunes::Frame masked = frame;
        tunes::MaskToRegisterWidths(masked);
        if (masked != frame) {
            std::abort();
        }
    }
    if (tune.loopFrame && *tune.loopFrame >= tune.frames.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An .ay song is Z80 code that may run for minutes of emulated time
    // without halting; ay_fuzz runs those with a frame limit instead.
    if (std::string_view(reinterpret_cast<const char*>(data), size).starts_with("ZXAYEMUL")) {
        return 0;
    }
    tunes::ReadResult result = tunes::ReadTune(tunes::Bytes(data, size));
    if (result.tune.has_value() == !result.error.empty()) {
        std::abort();
    }
    if (!result.tune) {
        return 0;
    }
    CheckFrames(*result.tune);
    if (result.tune->format != "AYR") {
        tunes::RescaleClock(*result.tune, 1'000'000 + static_cast<std::uint32_t>(size));
        CheckFrames(*result.tune);
    }
    return 0;
}
