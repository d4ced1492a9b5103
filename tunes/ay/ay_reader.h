#pragma once

#include "tunes/ay/machine.h"
#include "tunes/tune.h"

#include <cstddef>
#include <string_view>

namespace tunes {

// A song that gives no length stops 100 silent frames after it first sounds,
// and after five minutes at most.
inline constexpr std::size_t kAyMaxFrames = 15'000;
inline constexpr std::string_view kAySignature = "ZXAYEMUL";

struct AyRun {
    // Frames the machine may run in all, whatever the file says: a length
    // from the file, the silence search and the ten seconds in which a song
    // must write the chip all stop here.
    std::size_t frameLimit = kMaxFrames;
    z80::Stepping stepping = z80::Stepping::SkipHalt;
};

// ZXAYEMUL files: the chosen song's own Z80 code run on an emulated ZX
// Spectrum or Amstrad CPC. nullopt when the signature is missing.
std::optional<ReadResult> ReadAy(Bytes bytes, const ReadOptions& options = {}, const AyRun& run = {});

} // namespace tunes
