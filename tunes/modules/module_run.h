#pragma once

#include "tunes/modules/module_image.h"
#include "tunes/tune.h"

#include <cstddef>
#include <cstdint>

// What every tracker module player does around its replay routine: it runs
// the routine once per 50 Hz frame and keeps what the routine writes, so a
// reader holds only its format's own rules.
namespace tunes {

// Calls `step(frame)` once per 50 Hz frame; it writes what one call of the
// routine leaves in the chip and is true, or is false, with no frame, where
// the position list would loop. Frames are masked to the registers' widths
// and the tune is cut at two hours; a sample or ornament read past the end
// of the file is noted once, after the run.
template <class Step> void RunModule(const ModuleImage& image, Tune& tune, Step&& step) {
    Frame frame{};
    while (step(frame)) {
        MaskToRegisterWidths(frame);
        tune.frames.push_back(frame);
        if (tune.frames.size() == kMaxFrames) {
            tune.warnings.emplace_back(kCutAtTwoHours);
            break;
        }
    }
    if (image.TableCut()) {
        tune.warnings.emplace_back(kTableCutWarning);
    }
}

// The tune repeats from `frame`, unless an earlier frame was marked: a
// player enters its loop position again each time round.
inline void MarkLoop(Tune& tune, std::size_t frame) {
    if (!tune.loopFrame) {
        tune.loopFrame = frame;
    }
}

// The three channels' tone periods and amplitudes, in the registers the
// chip keeps them in; `registers` is a frame or the part of one a routine
// writes on every call.
template <class Registers, class Channels>
void WriteChannels(Registers& registers, const Channels& channels) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
        registers[ay::ToneFine(c)] = static_cast<std::uint8_t>(channels[c].tone & 0xFF);
        registers[ay::ToneCoarse(c)] = static_cast<std::uint8_t>(channels[c].tone >> 8);
        registers[ay::Volume(c)] = channels[c].amplitude;
    }
}

} // namespace tunes
