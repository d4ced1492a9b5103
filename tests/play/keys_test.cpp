#include "apps/pyxton-play/keys.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using pyxton_play::Key;

struct KeyCase {
    const char* name;
    std::vector<std::string> reads; // what each read from the terminal gave
    std::vector<Key> keys;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, AreDecodedWhereverTheReadsCut) {
    pyxton_play::KeyDecoder decoder;
    std::vector<Key> keys;
    for (const std::string& read : GetParam().reads) {
        for (const Key key : decoder.Feed(read)) {
            keys.push_back(key);
        }
    }
    EXPECT_EQ(keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Keys,
    ::testing::Values(
        KeyCase{"letters_either_case",
                {"nNpP qQ"},
                {Key::Next, Key::Next, Key::Previous, Key::Previous, Key::PlayStop, Key::Quit, Key::Quit}},
        KeyCase{"arrows", {"\x1b[C\x1b[D\x1bOC\x1bOD"}, {Key::Forward, Key::Back, Key::Forward, Key::Back}},
        KeyCase{"arrow_cut_across_reads", {"\x1b", "[", "C", "n"}, {Key::Forward, Key::Next}},
        KeyCase{"arrow_with_modifier", {"\x1b[1;5D"}, {Key::Back}},
        KeyCase{"other_sequences_and_keys_ignored", {"\x1b[A\x1b[B\x1b[3~xyz\r"}, {}},
        KeyCase{"escape_then_a_letter", {"\x1bn"}, {Key::Next}},
        KeyCase{"endless_sequence_is_dropped", {"\x1b[1111111111111111C", "q"}, {Key::Quit}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
