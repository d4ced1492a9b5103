#pragma once

#include "tunes/tune.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tunes {

// The register bytes of the silence packet: longest tone periods, tone and
// noise off, volumes 0. A register stream's frame 0, which is never sent.
inline constexpr Frame kSilenceFrame = ay::kSilenceFrame;

// The size of the register stream WriteAyr makes of tune.
std::size_t AyrSize(const Tune& tune);

// The tune as a register stream: kSilenceFrame, then every frame of the tune
// once, in order. The loop frame is not used: a player loops to frame 1.
// out must hold exactly AyrSize(tune) bytes.
void WriteAyr(const Tune& tune, std::span<std::uint8_t> out);
std::vector<std::uint8_t> WriteAyr(const Tune& tune);

} // namespace tunes
