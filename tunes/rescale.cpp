#include "tunes/rescale.h"

#include <string>

namespace tunes {

namespace {

struct Scaler {
    std::uint64_t to = 1;
    std::uint64_t from = 1;
    std::size_t clamped = 0;

    std::uint32_t operator()(std::uint32_t period, std::uint32_t max) {
        if (period == 0) {
            return 0;
        }
        const std::uint64_t scaled = (std::uint64_t{period} * to * 2 + from) / (from * 2);
        if (scaled < 1 || scaled > max) {
            ++clamped;
            return scaled < 1 ? 1 : max;
        }
        return static_cast<std::uint32_t>(scaled);
    }
};

} // namespace

void RescaleClock(Tune& tune, std::uint32_t hz) {
    if (hz == 0 || tune.clockHz == 0 || hz == tune.clockHz) {
        if (hz != 0 && tune.clockHz != 0) {
            tune.clockHz = hz;
        }
        return;
    }
    Scaler scale{hz, tune.clockHz};
    for (Frame& frame : tune.frames) {
        for (std::size_t channel = 0; channel < ay::kChannels; ++channel) {
            auto& fine = frame[ay::ToneFine(channel)];
            auto& coarse = frame[ay::ToneCoarse(channel)];
            const std::uint32_t period =
                scale((fine | std::uint32_t{coarse} << 8) & ay::kMaxTonePeriod, ay::kMaxTonePeriod);
            fine = static_cast<std::uint8_t>(period & 0xFF);
            coarse = static_cast<std::uint8_t>(period >> 8);
        }
        auto& noise = frame[ay::kNoisePeriod];
        noise =
            static_cast<std::uint8_t>(scale(noise & std::uint32_t{ay::kMaxNoisePeriod}, ay::kMaxNoisePeriod));
        auto& envelopeFine = frame[ay::kEnvelopeFine];
        auto& envelopeCoarse = frame[ay::kEnvelopeCoarse];
        const std::uint32_t envelope =
            scale(envelopeFine | std::uint32_t{envelopeCoarse} << 8, ay::kMaxEnvelopePeriod);
        envelopeFine = static_cast<std::uint8_t>(envelope & 0xFF);
        envelopeCoarse = static_cast<std::uint8_t>(envelope >> 8);
    }
    if (scale.clamped != 0) {
        tune.warnings.push_back(std::to_string(scale.clamped) +
                                (scale.clamped == 1 ? " period" : " periods") + " could not be rescaled to " +
                                std::to_string(hz) + " Hz within the chip's range and " +
                                (scale.clamped == 1 ? "was" : "were") + " clamped.");
    }
    tune.clockHz = hz;
}

} // namespace tunes
