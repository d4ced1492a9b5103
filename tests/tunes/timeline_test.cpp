#include "tests/support/tune_writers.h"
#include "tunes/streams/ym_reader.h"
#include "tunes/timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using tunes::Frame;
using tunes::kNoEnvelopeWrite;

constexpr std::uint8_t kNone = kNoEnvelopeWrite;

// One register (R0) and the envelope shape per frame tell where each source
// frame lands.
struct Slot {
    std::uint8_t r0;
    std::uint8_t r13;
    bool operator==(const Slot&) const = default;
};

struct RateCase {
    const char* name;
    std::uint16_t rate;
    std::vector<Slot> source;
    std::vector<Slot> expected;
};

std::vector<Slot> RunThroughYm(const RateCase& c) {
    std::vector<Frame> frames(c.source.size());
    for (std::size_t j = 0; j < frames.size(); ++j) {
        frames[j][0] = c.source[j].r0;
        frames[j][13] = c.source[j].r13;
    }
    tune_test::YmOptions options;
    options.rate = c.rate;
    const auto bytes = tune_test::WriteYm(frames, options);
    const auto result = tunes::ReadYm(bytes);
    EXPECT_TRUE(result && result->tune) << (result ? result->error : "not recognised");
    std::vector<Slot> got;
    if (result && result->tune) {
        EXPECT_EQ(result->tune->sourceRate, c.rate);
        for (const Frame& f : result->tune->frames) {
            got.push_back({f[0], f[13]});
        }
    }
    return got;
}

class TimeRule : public ::testing::TestWithParam<RateCase> {};

TEST_P(TimeRule, FramesFollowTheTwentyMillisecondGrid) {
    EXPECT_EQ(RunThroughYm(GetParam()), GetParam().expected);
}

// Frame k takes every write at or before k x 20 ms; R13 is the last value
// written since the previous frame's time, else untouched.
INSTANTIATE_TEST_SUITE_P(
    Rates, TimeRule,
    ::testing::Values(
        RateCase{"Fifty", 50, {{1, 4}, {2, kNone}, {3, 4}}, {{1, 4}, {2, kNone}, {3, 4}}},
        // Two source frames per frame: the later one wins, an envelope write in
        // either still counts, the last frame's end is the tune's end.
        RateCase{"Hundred",
                 100,
                 {{1, kNone}, {2, 6}, {3, kNone}, {4, kNone}, {5, kNone}},
                 {{1, kNone}, {3, 6}, {5, kNone}}},
        RateCase{"HundredLastEnvelopeWins", 100, {{1, kNone}, {2, 6}, {3, 7}, {4, 8}}, {{1, kNone}, {3, 7}}},
        // One source frame spans two frames: the second repeats the registers
        // and leaves the envelope alone.
        RateCase{"TwentyFive", 25, {{1, 9}, {2, kNone}}, {{1, 9}, {1, kNone}, {2, kNone}, {2, kNone}}},
        // 60 Hz: source frame j at j/60 s; frame 4 (80 ms) sees frames up to 4
        // (66.7 ms) but not 5 (83.3 ms); 6 frames last 100 ms: 5 frames.
        RateCase{"Sixty",
                 60,
                 {{0, 1}, {1, kNone}, {2, kNone}, {3, kNone}, {4, kNone}, {5, 2}},
                 {{0, 1}, {1, kNone}, {2, kNone}, {3, kNone}, {4, kNone}}},
        // 30 Hz: 3 frames last 100 ms; j at 0, 33.3, 66.7 ms.
        RateCase{
            "Thirty", 30, {{7, 3}, {8, 5}, {9, kNone}}, {{7, 3}, {7, kNone}, {8, 5}, {8, kNone}, {9, kNone}}},
        // Envelope shape values are masked to 4 bits, and a write of 0xFF
        // in a YM file means no write.
        RateCase{"Masking", 50, {{1, 0x1A}, {2, kNone}}, {{1, 0x0A}, {2, kNone}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timeline, RegistersAreZeroBeforeTheirFirstWrite) {
    tunes::Timeline timeline(44100);
    timeline.Write(882, 8, 15); // at exactly 20 ms: frame 1
    timeline.Write(883, 0, 1);  // just after: frame 2
    tunes::Tune tune;
    timeline.Finish(3 * 882, tune);
    ASSERT_EQ(tune.frames.size(), 3u);
    EXPECT_EQ(tune.frames[0], (Frame{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kNone}));
    EXPECT_EQ(tune.frames[1], (Frame{0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, kNone}));
    EXPECT_EQ(tune.frames[2], (Frame{1, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, kNone}));
    EXPECT_TRUE(tune.warnings.empty());
}

TEST(Timeline, DurationRoundsUpToWholeFrames) {
    for (const auto& [ticks, frames] : std::vector<std::pair<std::uint64_t, std::size_t>>{
             {0, 0}, {1, 1}, {882, 1}, {883, 2}, {44100, 50}}) {
        tunes::Timeline timeline(44100);
        tunes::Tune tune;
        timeline.Finish(ticks, tune);
        EXPECT_EQ(tune.frames.size(), frames) << ticks;
    }
}

TEST(Timeline, LongerThanTwoHoursIsCutWithAWarning) {
    tunes::Timeline timeline(1);
    timeline.Write(0, 0, 1);
    timeline.Write(3 * 3600, 0, 2); // past the end: dropped
    tunes::Tune tune;
    timeline.Finish(std::uint64_t{1} << 40, tune);
    EXPECT_EQ(tune.frames.size(), tunes::kMaxFrames);
    EXPECT_EQ(tune.frames.back()[0], 1);
    EXPECT_THAT(tune.warnings, ::testing::ElementsAre(::testing::HasSubstr("two hours")));
}

} // namespace
