#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pyxton_play {

// "title  mm:ss / mm:ss  nn%": where playback is (the frame just sent at
// streamPos) against the whole stream, both in register-stream bytes. Frame 0
// is never sent, so the tune lasts one frame less than the stream holds.
// A long title is cut at a character boundary, so the line fits a terminal.
std::string StatusLine(const std::string& title, std::int32_t streamPos, std::int32_t streamSize,
                       int percent);

// The same, opened with "i/n  " (entry i of n) when the list holds more
// than one entry, and closed with "  stopped" while nothing plays.
std::string ListStatusLine(std::size_t entry, std::size_t entries, bool stopped, const std::string& title,
                           std::int32_t streamPos, std::int32_t streamSize, int percent);

} // namespace pyxton_play
