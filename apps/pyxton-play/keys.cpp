#include "apps/pyxton-play/keys.h"

namespace pyxton_play {
namespace {

constexpr char kEscape = '\x1b';
// Longer than any cursor key's sequence with modifiers (ESC [ 1 ; 5 C).
constexpr std::size_t kLongestSequence = 8;

std::optional<Key> Plain(char c) {
    switch (c) {
    case 'n':
    case 'N':
        return Key::Next;
    case 'p':
    case 'P':
        return Key::Previous;
    case ' ':
        return Key::PlayStop;
    case 'q':
    case 'Q':
        return Key::Quit;
    case '1':
        return Key::MuteA;
    case '2':
        return Key::MuteB;
    case '3':
        return Key::MuteC;
    case 'a':
    case 'A':
        return Key::SoloA;
    case 'b':
    case 'B':
        return Key::SoloB;
    case 'c':
    case 'C':
        return Key::SoloC;
    default:
        return std::nullopt;
    }
}

} // namespace

char ChannelKeyChar(Key key) {
    switch (key) {
    case Key::MuteA:
        return '1';
    case Key::MuteB:
        return '2';
    case Key::MuteC:
        return '3';
    case Key::SoloA:
        return 'a';
    case Key::SoloB:
        return 'b';
    case Key::SoloC:
        return 'c';
    default:
        return 0;
    }
}

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
    std::vector<Key> keys;
    for (const char c : bytes) {
        if (discarding_) {
            // The rest of a sequence too long to be a key, up to its final
            // byte: its digits are not mute keys.
            discarding_ = (c >= '0' && c <= '9') || c == ';';
            continue;
        }
        if (pending_.size() == 1) {
            // ESC [ and ESC O (cursor keys in application mode) open a
            // sequence; anything else after ESC is read as typed.
            if (c == '[' || c == 'O') {
                pending_ += c;
                continue;
            }
            pending_.clear();
        } else if (!pending_.empty()) {
            if ((c >= '0' && c <= '9') || c == ';') {
                pending_ += c;
                if (pending_.size() > kLongestSequence) {
                    pending_.clear();
                    discarding_ = true;
                }
                continue;
            }
            pending_.clear();
            if (c == 'C') {
                keys.push_back(Key::Forward);
            } else if (c == 'D') {
                keys.push_back(Key::Back);
            }
            continue;
        }
        if (c == kEscape) {
            pending_ = c;
        } else if (const auto key = Plain(c)) {
            keys.push_back(*key);
        }
    }
    return keys;
}

} // namespace pyxton_play
