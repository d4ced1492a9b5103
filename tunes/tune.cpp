#include "tunes/tune.h"

namespace tunes {

void MaskToRegisterWidths(Frame& frame) {
    const bool envelopeUntouched = frame[ay::kEnvelopeShape] == kNoEnvelopeWrite;
    for (std::size_t r = 0; r < kRegisterCount; ++r) {
        frame[r] &= ay::kWidthMask[r];
    }
    if (envelopeUntouched) {
        frame[ay::kEnvelopeShape] = kNoEnvelopeWrite;
    }
}

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

} // namespace tunes
