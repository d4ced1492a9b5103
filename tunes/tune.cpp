#include "tunes/tune.h"

namespace tunes {

void MaskToRegisterWidths(Frame& frame) {
    static constexpr Frame kWidthMask{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                      0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
    const bool envelopeUntouched = frame[13] == kNoEnvelopeWrite;
    for (std::size_t r = 0; r < kRegisterCount; ++r) {
        frame[r] &= kWidthMask[r];
    }
    if (envelopeUntouched) {
        frame[13] = kNoEnvelopeWrite;
    }
}

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

} // namespace tunes
