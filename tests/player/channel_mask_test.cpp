#include "player/channel_mask.h"
#include "player_fixture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace player_test;
using player::ChannelMask;

constexpr bool X = true;
constexpr bool _ = false;

ChannelMask Mask(std::array<bool, 3> muted, std::array<bool, 3> soloed = {}) {
    return ChannelMask{muted, soloed};
}

// Two played frames whose volumes are a fixed level, an envelope-driven
// level (bit 4) and a mix; every other register differs too.
std::string Frame(std::array<std::uint8_t, 3> volumes, int seed) {
    std::string frame;
    for (int reg = 0; reg < 14; ++reg) {
        frame += static_cast<char>(reg >= 8 && reg <= 10 ? volumes[static_cast<std::size_t>(reg - 8)]
                                                         : seed * 16 + reg);
    }
    return frame;
}
const std::array<std::uint8_t, 3> kFrame1Volumes{0x0F, 0x10, 0x07};
const std::array<std::uint8_t, 3> kFrame2Volumes{0x1F, 0x05, 0x10};
const std::string kStream = Frame({0, 0, 0}, 0) + Frame(kFrame1Volumes, 1) + Frame(kFrame2Volumes, 2);

struct MaskCase {
    const char* name;
    ChannelMask mask;
    std::array<bool, 3> heard; // which channels keep their volume
};

void PrintTo(const MaskCase& c, std::ostream* out) {
    *out << c.name;
}

class ShapedFrames : public PlayerTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ShapedFrames, SilencedChannelsGetVolumeZeroAndNothingElseChanges) {
    const MaskCase& c = GetParam();
    LoadNew("tune.ayr", kStream);
    player.PortOpen = true;
    player.SetChannelMask(c.mask);
    Forget();

    std::vector<std::string> expected;
    for (int frame : {1, 2, 1}) {
        player.TimerTick();
        std::string packet = FramePacket(kStream, frame);
        for (std::size_t ch = 0; ch < 3; ++ch) {
            if (!c.heard[ch]) {
                packet[8 + ch] = 0;
            }
        }
        expected.push_back(packet);
    }
    EXPECT_EQ(sent.Take(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, ShapedFrames,
    ::testing::Values(MaskCase{"none", Mask({_, _, _}), {X, X, X}},
                      MaskCase{"mute_fixed_volume_a", Mask({X, _, _}), {_, X, X}},
                      MaskCase{"mute_envelope_driven_b", Mask({_, X, _}), {X, _, X}},
                      MaskCase{"mute_all", Mask({X, X, X}), {_, _, _}},
                      MaskCase{"solo_c", Mask({_, _, _}, {_, _, X}), {_, _, X}},
                      MaskCase{"solo_over_mute_of_the_same", Mask({_, _, X}, {_, _, X}), {_, _, X}},
                      MaskCase{"two_solos_and_a_mute", Mask({X, _, _}, {X, X, _}), {X, X, _}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, UnmutingRestoresTheTunesValuesFromTheNextFrameOn) {
    LoadNew("tune.ayr", kStream);
    player.PortOpen = true;
    Forget();

    player.SetChannelMask(Mask({X, _, _}));
    player.TimerTick(); // frame 1, A muted
    player.SetChannelMask({});
    player.TimerTick(); // frame 2
    player.TimerTick(); // frame 1 again: the stream itself was never changed

    std::string muted = FramePacket(kStream, 1);
    muted[8] = 0;
    EXPECT_EQ(sent.Take(),
              (std::vector<std::string>{muted, FramePacket(kStream, 2), FramePacket(kStream, 1)}));
}

TEST_F(PlayerTest, RecordsWhatWasSentWithTheEnvelopeShapeLastWritten) {
    std::string first = Frame(kFrame1Volumes, 1);
    first[13] = 0x0A;
    std::string second = Frame(kFrame2Volumes, 2);
    second[13] = static_cast<char>(0xFF); // no write: the chip keeps shape 10
    LoadNew("tune.ayr", Frame({}, 0) + first + second);
    EXPECT_EQ(player.LastSent().count, 0U);
    player.PortOpen = true;
    player.SetChannelMask(Mask({_, X, _}));

    player.TimerTick();
    player.TimerTick();
    const player::SentFrame last = player.LastSent();
    EXPECT_EQ(last.count, 2U);
    std::string expected = second;
    expected[9] = 0;
    EXPECT_EQ(std::string(last.registers.begin(), last.registers.end()), expected);
    EXPECT_EQ(last.envelopeShape, 0x0A);

    player.Stop();
    player.TimerTick();
    const player::SentFrame stopped = player.LastSent();
    EXPECT_EQ(std::string(stopped.registers.begin(), stopped.registers.end()), kSilence.substr(0, 14));
    EXPECT_EQ(stopped.envelopeShape, 0x00);
    EXPECT_EQ(stopped.count, 3U);
}

// A reader racing the writer must see whole frames only: every frame the
// writer records holds one byte value throughout.
TEST(SentFrameRecord, AReaderNeverSeesHalfOfOneFrameAndHalfOfAnother) {
    player::SentFrameRecord record;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::array<std::uint8_t, 14> frame{};
        for (int i = 0; i < 200'000; ++i) {
            frame.fill(static_cast<std::uint8_t>(i % 0xFF));
            record.Record(frame);
        }
        done = true;
    });
    int torn = 0;
    std::uint64_t lastCount = 0;
    bool countWentBack = false;
    while (!done.load()) {
        const player::SentFrame seen = record.Read();
        for (std::uint8_t byte : seen.registers) {
            torn += byte != seen.registers[0] ? 1 : 0;
        }
        countWentBack = countWentBack || seen.count < lastCount;
        lastCount = seen.count;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(countWentBack);
    EXPECT_EQ(record.Read().count, 200'000U);
}

struct ListCase {
    const char* text;
    std::optional<std::array<bool, 3>> channels;
};

TEST(ChannelList, ReadsLettersSeparatedByCommas) {
    // clang-format off
    const ListCase cases[] = {
        {"A", std::array{X, _, _}},
        {"A,C", std::array{X, _, X}},
        {"c,a", std::array{X, _, X}},
        {"B,b", std::array{_, X, _}},
        {"a,b,c", std::array{X, X, X}},
        {"", std::nullopt},
        {"D", std::nullopt},
        {"A,", std::nullopt},
        {",A", std::nullopt},
        {"AC", std::nullopt},
        {"A, C", std::nullopt},
        {"1", std::nullopt},
    };
    // clang-format on
    for (const ListCase& c : cases) {
        EXPECT_EQ(player::ParseChannelList(c.text), c.channels) << '"' << c.text << '"';
    }
}

TEST(ChannelKeys, DigitsToggleMuteLettersToggleSoloOtherKeysNothing) {
    ChannelMask mask;
    const struct {
        char key;
        bool used;
        ChannelMask after;
        const char* described;
    } steps[] = {
        {'1', true, Mask({X, _, _}), "mute A"},
        {'3', true, Mask({X, _, X}), "mute A C"},
        {'b', true, Mask({X, _, X}, {_, X, _}), "solo B mute A C"},
        {'1', true, Mask({_, _, X}, {_, X, _}), "solo B mute C"},
        {'B', true, Mask({_, _, X}), "mute C"},
        {'4', false, Mask({_, _, X}), "mute C"},
        {'d', false, Mask({_, _, X}), "mute C"},
        {'3', true, Mask({_, _, _}), ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("key ") + step.key);
        EXPECT_EQ(player::ApplyChannelKey(mask, step.key), step.used);
        EXPECT_EQ(mask, step.after);
        EXPECT_EQ(player::DescribeMask(mask), step.described);
        EXPECT_EQ(player::UnpackMask(player::PackMask(mask)), mask);
    }
}

} // namespace
