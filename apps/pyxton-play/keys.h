#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyxton_play {

enum class Key { Next, Previous, PlayStop, Back, Forward, Quit };

// Turns what a terminal sends into keys. Arrows come as escape sequences
// that a read may cut anywhere; what is left over waits for the next read.
class KeyDecoder {
public:
    std::vector<Key> Feed(std::string_view bytes);

private:
    std::string pending_; // an escape sequence begun but not finished
};

} // namespace pyxton_play
