#pragma once

#include "platform/file.h"
#include "tunes/tune.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace player {

// Sizes data to n bytes for the load, or throws std::bad_alloc; replaceable
// so tests can make the memory for a stream unobtainable.
using StreamAllocator = std::function<void(std::vector<std::uint8_t>& data, std::size_t n)>;
void ResizeStream(std::vector<std::uint8_t>& data, std::size_t n);

// A register stream file of this size or more is not read (StreamSize is a
// signed 32-bit count).
inline constexpr std::uint64_t kStreamFileLimit = std::uint64_t{1} << 31;
struct StreamLoad {
    enum class Failure { None, Unreadable, Undecodable };
    // Frame 0 unused, then the frames to play; empty when the file holds
    // fewer than two frames.
    std::vector<std::uint8_t> stream;
    std::string title;
    // The chip clock the stream's periods are for: the board's when the tune
    // was rescaled to it; 0 for a register stream.
    std::uint32_t clockHz = 0;
    std::string author;
    std::string format; // empty for a register stream
    // The stream frame (1 and up) the tune returns to when it repeats;
    // nullopt when it names none and repeats from frame 1.
    std::optional<std::size_t> loopFrame;
    std::size_t songCount = 1;
    std::size_t song = 1;
    Failure failure = Failure::None;
    std::string reason;        // plain words, for Undecodable
    platform::FileError error; // why, for Unreadable
    // No tune reader recognised the file: its bytes are the stream.
    bool unrecognised = false;
};

// What a file plays. A file in a tune format is converted into a register
// stream whose frame 1 is the tune's first frame. Any other file is a
// register stream: its first size - size % 14 bytes, none when it holds
// fewer than two frames. Files larger than tunes::kMaxTuneFileBytes are
// always register streams. Unreadable when the path is not a regular file,
// cannot be opened, sized, read in full or closed, holds 2 GiB or more, or
// when allocate fails; Undecodable when a tune reader recognises the file
// but cannot read it. options choose the song of a file that holds several.
// A tune's periods are rescaled from its own clock to boardClockHz, unless
// that is player::kTunesOwnClock (0); a register stream has no clock of its
// own and is sent as it is.
StreamLoad LoadStreamFile(const std::string& path, const StreamAllocator& allocate,
                          const tunes::ReadOptions& options = {}, std::uint32_t boardClockHz = 0);

} // namespace player
