#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyxton_play {

enum class Key { Next, Previous, PlayStop, Back, Forward, Quit, MuteA, MuteB, MuteC, SoloA, SoloB, SoloC };

// The character player::ApplyChannelKey takes for a mute or solo key; 0
// for every other key.
char ChannelKeyChar(Key key);

// Turns what a terminal sends into keys. Arrows come as escape sequences
// that a read may cut anywhere; what is left over waits for the next read.
class KeyDecoder {
public:
    std::vector<Key> Feed(std::string_view bytes);

private:
    std::string pending_;     // an escape sequence begun but not finished
    bool discarding_ = false; // inside a sequence too long to be a key
};

} // namespace pyxton_play
