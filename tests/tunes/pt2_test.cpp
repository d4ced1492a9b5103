#include "tests/support/module_test_support.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/pt2_writer.h"
#include "tests/support/writers/pt3_writer.h"
#include "tunes/modules/pt2_reader.h"
#include "tunes/read_tune.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>

// ProTracker 2 modules, worked out by hand from the format's rules. The
// player reads channel A's line two calls before the row sounds, B's one
// call before and C's on the row's own call, so with the delay of 3 used
// here the first row sounds from frame 2 and a row lasts three frames.
namespace {

using namespace pt2_test;
using namespace module_test;
using module_test::PrintTo;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tunes::Frame;

// Periods of the Sound Tracker table, which ProTracker 2 plays.
constexpr int kC2 = 0x3BE; // note 24
constexpr int kC3 = 0x1DF; // note 36
constexpr int kD3 = 0x1AC; // note 38
constexpr int kC4 = 0x0EF; // note 48
constexpr std::size_t kLeadIn = 2;

std::vector<Frame> Play(const Module& module) {
    return FramesIn(tunes::ReadPt2(Write(module)));
}

// The first `count` values of a column from the first row on.
std::vector<int> Column(const std::vector<Frame>& frames, FrameValue value, std::size_t count) {
    const auto firstRow = frames.begin() + static_cast<std::ptrdiff_t>(std::min(kLeadIn, frames.size()));
    return module_test::Column({firstRow, frames.end()}, value, count);
}

SampleLine Loud(int amplitude) {
    SampleLine line;
    line.amplitude = amplitude;
    return line;
}

SampleLine Shifted(int shift) {
    SampleLine line;
    line.toneShift = shift;
    return line;
}

SampleLine Noisy(int noise, bool on, bool tone = true) {
    SampleLine line;
    line.noise = noise;
    line.noiseOn = on;
    line.toneOn = tone;
    return line;
}

// Lines after the given ones so that every case has frames to spare.
Module Lines(std::vector<ByteVector> lines) {
    lines.insert(lines.end(), 3, Empty());
    return OneChannel(lines);
}

// Channel A's lines, each held for a second row; B and C keep pace.
Module Skipping(std::vector<ByteVector> lines) {
    Module module = Lines(std::move(lines));
    for (std::size_t c = 1; c < 3; ++c) {
        module.patterns[0][c] = Cat({Skip(1), module.patterns[0][c]});
    }
    return module;
}

// Channel A plays sample 1 with noise base 3; C, last to set the noise,
// plays sample 2, whose lines turn its noise on and off in turn.
Module NoiseOnTwoChannels() {
    Module module;
    module.samples[1] = Sample{0, {Noisy(5, true)}};
    module.samples[2] = Sample{0, {Noisy(2, true), Noisy(0, false)}};
    module.patterns.push_back({Cat({NoiseBase(3), Note(36), Empty()}), Cat({Empty(), Empty()}),
                               Cat({UseSample(2), Note(48), Empty()})});
    return module;
}

// A noise base set in one position, then a note in the next without one.
Module NoiseBaseThenNextPosition() {
    Module module;
    module.samples[1] = Sample{0, {Noisy(5, true)}};
    module.patterns.push_back({Cat({NoiseBase(4), Note(36)}), Empty(), Empty()});
    module.patterns.push_back({Note(36), Empty(), Empty()});
    module.positions = {0, 1};
    return module;
}

using FramesCase = module_test::FramesCase<Module>;

class Pt2Behaviour : public ::testing::TestWithParam<FramesCase> {};

TEST_P(Pt2Behaviour, FramesFollowTheFormat) {
    const auto& c = GetParam();
    EXPECT_EQ(Column(Play(c.module), c.value, c.expected.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Pt2Behaviour,
    ::testing::Values(
        FramesCase{"NotePlaysItsPeriod", Lines({Note(36)}), ToneA, {kC3, kC3, kC3}},
        FramesCase{"ShiftRaisesThePeriod",
                   WithSample(Lines({Note(36)}), Sample{0, {Shifted(5)}}),
                   ToneA,
                   {kC3 + 5, kC3 + 5}},
        FramesCase{"ShiftLowersThePeriod",
                   WithSample(Lines({Note(36)}), Sample{0, {Shifted(-0x123)}}),
                   ToneA,
                   {kC3 - 0x123}},
        FramesCase{"SampleLoopsToItsLoopLine",
                   WithSample(Lines({Note(36)}), Sample{1, {Loud(15), Loud(10), Loud(5)}}),
                   AmplitudeA,
                   {15, 10, 5, 10, 5, 10}},
        FramesCase{"MixerFromTheSampleLine",
                   WithSample(Lines({Note(36)}), Sample{0, {Noisy(4, true, false)}}),
                   Mixer,
                   {0x01}},
        FramesCase{"NoiseOfTheSampleLine",
                   WithSample(Lines({Note(36)}), Sample{0, {Noisy(5, true)}}),
                   NoisePeriod,
                   {5, 5}},
        FramesCase{"NoiseBaseAddsToTheSampleNoise",
                   WithSample(Lines({Cat({NoiseBase(3), Note(36)})}), Sample{0, {Noisy(5, true)}}),
                   NoisePeriod,
                   {8}},
        FramesCase{"NoiseBaseBelongsToItsChannel", NoiseOnTwoChannels(), NoisePeriod, {2, 8, 2, 8}},
        FramesCase{"NoiseBaseOutlivesThePosition", NoiseBaseThenNextPosition(), NoisePeriod, {9, 9, 9, 9}},
        // A channel that is silent, not yet started or after a rest, leaves
        // its tone and noise on whatever its sample says.
        FramesCase{"SilentChannelLeavesToneAndNoiseOn",
                   WithSample(Lines({Note(36), Rest()}), Sample{0, {Noisy(4, false, false)}}),
                   Mixer,
                   {0x09, 0x09, 0x09, 0x00, 0x00}},
        // A line with noise off leaves the noise register alone.
        FramesCase{"NoiseHeldWhileOff",
                   WithSample(Lines({Note(36)}), Sample{1, {Noisy(7, true), Noisy(2, false)}}),
                   NoisePeriod,
                   {7, 7, 7}},
        FramesCase{"OrnamentStepsTheNote",
                   WithOrnament(Lines({Cat({UseOrnament(1), Note(36)})}), Ornament{1, {0, 12, -12}}),
                   ToneA,
                   {kC3, kC4, kC2, kC4, kC2}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Commands, Pt2Behaviour,
    ::testing::Values(
        FramesCase{"RestSilences", Lines({Note(36), Rest()}), AmplitudeA, {15, 15, 15, 0, 0}},
        FramesCase{"EnvelopeShapeOnlyOnItsRow",
                   Lines({Cat({Envelope(12, 0x50), Note(36)}), Cat({Envelope(8, 0x60), Empty()})}),
                   ShapeWritten,
                   {12, 0xFF, 0xFF, 8, 0xFF}},
        FramesCase{"EnvelopePeriodHeld",
                   Lines({Cat({Envelope(12, 0x50), Note(36)}), Cat({Envelope(8, 0x160), Empty()})}),
                   EnvelopePeriod,
                   {0x50, 0x50, 0x50, 0x160, 0x160}},
        FramesCase{"EnvelopeOnAndOff",
                   Lines({Cat({Envelope(12, 0x50), Note(36)}), Cat({EnvelopeOff(), Empty()})}),
                   AmplitudeA,
                   {0x1F, 0x1F, 0x1F, 0x0F}},
        FramesCase{"SkipHoldsTheLine",
                   Skipping({Cat({Skip(1), Note(36)}), Note(48)}),
                   ToneA,
                   {kC3, kC3, kC3, kC3, kC3, kC3, kC4}},
        FramesCase{"SpeedSetsTheRowLength",
                   Lines({Cat({Speed(5), Note(36)}), Note(48)}),
                   ToneA,
                   {kC3, kC3, kC3, kC3, kC3, kC4}},
        // The volume is read two calls before its row, and waits for it.
        FramesCase{"LineActsOnItsRow",
                   Lines({Note(36), Cat({Volume(8), Empty()})}),
                   AmplitudeA,
                   {15, 15, 15, 8, 8}}),
    [](const auto& info) { return info.param.name; });

// Slides move the period after each frame: the first frame of a slide
// sounds the note itself.
INSTANTIATE_TEST_SUITE_P(
    Slides, Pt2Behaviour,
    ::testing::Values(
        FramesCase{
            "GlissandoDown", Lines({Cat({Glissando(3), Note(36)})}), ToneA, {kC3, kC3 + 3, kC3 + 6, kC3 + 9}},
        FramesCase{"GlissandoUp", Lines({Cat({Glissando(-2), Note(36)})}), ToneA, {kC3, kC3 - 2, kC3 - 4}},
        FramesCase{"GlissandoOnAHeldNote",
                   Lines({Note(36), Cat({Glissando(4), Empty()})}),
                   ToneA,
                   {kC3, kC3, kC3, kC3, kC3 + 4, kC3 + 8}},
        FramesCase{"NoteEndsTheGlissando",
                   Lines({Cat({Glissando(3), Note(36)}), Note(36)}),
                   ToneA,
                   {kC3, kC3 + 3, kC3 + 6, kC3, kC3}},
        FramesCase{"GlideOffKeepsTheSlideSoFar",
                   Lines({Cat({Glissando(3), Note(36)}), Cat({GlideOff(), Empty()})}),
                   ToneA,
                   {kC3, kC3 + 3, kC3 + 6, kC3 + 9, kC3 + 9}},
        // The distance stored in the module (25, not the table's 51)
        // decides when the slide is over: then the target note sounds.
        FramesCase{"PortamentoUpToTheNote",
                   Lines({Note(36), Cat({Portamento(10, 25), Note(38)})}),
                   ToneA,
                   {kC3, kC3, kC3, kC3, kC3 - 10, kC3 - 20, kD3, kD3}},
        FramesCase{"PortamentoDownToTheNote",
                   Lines({Note(38), Cat({Portamento(-10, 25), Note(36)})}),
                   ToneA,
                   {kD3, kD3, kD3, kD3, kD3 + 10, kD3 + 20, kC3, kC3}}),
    [](const auto& info) { return info.param.name; });

// Spot checks of the Sound Tracker periods at both ends and the middle.
struct NoteCase {
    int note;
    int period;
};

class Pt2NoteTable : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Pt2NoteTable, NoteGivesItsPeriod) {
    EXPECT_EQ(Column(Play(Lines({Note(GetParam().note)})), ToneA, 1), std::vector<int>{GetParam().period});
}

INSTANTIATE_TEST_SUITE_P(Pt2, Pt2NoteTable,
                         ::testing::ValuesIn(std::vector<NoteCase>{
                             {0, 0xEF8},
                             {11, 0x7E0},
                             {36, 0x1DF},
                             {55, 0x09F},
                             {95, 0x00F},
                         }));

// Volume x sample amplitude, the table of the later ProTracker 3 versions.
struct VolumeCase {
    int volume;
    int amplitude;
    int expected;
};

class Pt2Volumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(Pt2Volumes, VolumeScalesTheAmplitude) {
    const auto& c = GetParam();
    const Module module =
        WithSample(Lines({Cat({Volume(c.volume), Note(36)})}), Sample{0, {Loud(c.amplitude)}});
    EXPECT_EQ(Column(Play(module), AmplitudeA, 1), std::vector<int>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Pt2, Pt2Volumes,
                         ::testing::ValuesIn(std::vector<VolumeCase>{
                             {15, 15, 15},
                             {10, 13, 9},
                             {8, 1, 1},
                             {1, 15, 1},
                             {4, 2, 1},
                             {0, 15, 0},
                         }));

// Nothing is written before the first row is read: two silent frames.
TEST(Pt2Start, FirstRowSoundsOnTheThirdCall) {
    const auto frames = Play(Lines({Note(36)}));
    ASSERT_GE(frames.size(), 3u);
    Frame silent{};
    silent[13] = tunes::kNoEnvelopeWrite;
    EXPECT_EQ(frames[0], silent);
    EXPECT_EQ(frames[1], silent);
    EXPECT_EQ(ToneA(frames[2]), kC3);
}

TEST(Pt2Channels, EachChannelHasItsRegisters) {
    Module module;
    module.samples[1] = Sample{0, {Noisy(2, true, false)}};
    module.samples[2] = Sample{0, {Loud(12)}};
    module.samples[3] = Sample{0, {Noisy(9, true)}};
    module.patterns.push_back({Note(36), Cat({UseSample(2), Note(38)}), Cat({UseSample(3), Note(48)})});
    const auto frames = Play(module);
    ASSERT_GT(frames.size(), kLeadIn);
    const auto& f = frames[kLeadIn];
    EXPECT_EQ(f[0] | f[1] << 8, kC3);
    EXPECT_EQ(f[2] | f[3] << 8, kD3);
    EXPECT_EQ(f[4] | f[5] << 8, kC4);
    EXPECT_EQ(f[8], 15);
    EXPECT_EQ(f[9], 12);
    EXPECT_EQ(f[10], 15);
    EXPECT_EQ(f[7], 0x01 | 0x10); // A's tone off, B's noise off
    EXPECT_EQ(f[6], 9);           // the last channel with noise on sets it
}

// Three positions, loop to the second: played once, the loop frame where
// the player starts reading the loop position's pattern.
TEST(Pt2Positions, PlayOnceAndReportTheLoop) {
    Module module;
    module.samples[1] = Sample{};
    module.patterns.push_back({Cat({Note(36), Note(38)}), ByteVector(2, 0x70), ByteVector(2, 0x70)});
    module.patterns.push_back({Cat({Note(48), Empty(), Empty()}), ByteVector(3, 0x70), ByteVector(3, 0x70)});
    module.positions = {0, 1, 0};
    module.loopPosition = 1;
    const auto result = tunes::ReadTune(Write(module));
    ASSERT_TRUE(result.tune) << result.error;
    const auto& tune = *result.tune;
    EXPECT_EQ(tune.format, "ProTracker 2");
    EXPECT_EQ(tune.title, "Test tune");
    EXPECT_EQ(tune.frames.size(), 7u * 3u);
    EXPECT_EQ(tune.loopFrame, std::optional<std::size_t>{6});
    EXPECT_THAT(tune.details, Contains(std::pair<std::string, std::string>{"positions", "3"}));
    EXPECT_THAT(tune.details, Contains(std::pair<std::string, std::string>{"loop position", "1"}));
    EXPECT_THAT(tune.warnings, IsEmpty());
    EXPECT_EQ(ToneA(tune.frames[2 + 5 * 3]), kC3);
}

// Bytes of other formats, text and noise are never taken for a module.
TEST(Pt2Recognition, OtherBytesAreNotAModule) {
    const auto reference = tune_test::ReferenceFrames(100);
    std::vector<ByteVector> others{tune_test::WriteYm(reference), tune_test::WritePsg(reference),
                                   tune_test::WriteVgm(reference), pt3_test::Write(pt3_test::BusyModule(4))};
    for (const std::string& text : {std::string("ProTracker 2.4 compilation of nothing at all"),
                                    std::string(400, ' '), std::string(400, '\0')}) {
        others.emplace_back(text.begin(), text.end());
    }
    std::mt19937 random(2024);
    for (int i = 0; i < 3000; ++i) {
        ByteVector bytes(random() % 4096);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        others.push_back(std::move(bytes));
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
        EXPECT_FALSE(tunes::ReadPt2(others[i]).has_value()) << i;
    }
}

// Cut anywhere, the module is not taken, an error or a shorter tune.
TEST(Pt2Damage, TruncatedAtEveryOffsetNeverCrashes) {
    Module module = Lines({Cat({Envelope(8, 0x300), Glissando(2), Note(36)}), Cat({Skip(1), Empty()})});
    module.ornaments[0] = Ornament{0, {0, 3, 7}};
    module.samples[1] = Sample{1, {Loud(15), Noisy(3, true), Shifted(4)}};
    const ByteVector whole = Write(module);
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const ByteVector cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const auto result = tunes::ReadPt2(cut);
        if (size <= kPositionListAt + 1) {
            EXPECT_FALSE(result.has_value()) << size;
            continue;
        }
        if (result) {
            EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
        }
    }
}

ByteVector WithWord(ByteVector bytes, std::size_t at, std::size_t value) {
    PutWordAt(bytes, at, value);
    return bytes;
}

std::size_t PatternTable(const ByteVector& bytes) {
    return bytes[kPatternTableAt] | bytes[kPatternTableAt + 1] << 8;
}

ByteVector Simple() {
    return Write(Lines({Note(36)}));
}

ByteVector NoPositions() {
    Module module = Lines({Note(36)});
    module.positions.clear();
    return Write(module);
}

ByteVector DelayZero() {
    ByteVector bytes = Simple();
    bytes[0] = 0;
    return bytes;
}

// Channel A's data runs to the end of the file without its end mark.
ByteVector EndlessPattern() {
    ByteVector bytes = Simple();
    PutWordAt(bytes, PatternTable(bytes), bytes.size());
    bytes.insert(bytes.end(), 500, 0x1F);
    bytes.push_back(0x70);
    return bytes;
}

class Pt2BadInput : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Pt2BadInput, IsNotAModuleOrAnErrorInPlainWords) {
    const auto& c = GetParam();
    const auto result = tunes::ReadPt2(c.bytes);
    if (c.error.empty()) {
        EXPECT_FALSE(result.has_value());
    } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->tune.has_value());
        EXPECT_THAT(result->error, HasSubstr("the PT2 module is damaged: " + c.error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pt2, Pt2BadInput,
    ::testing::ValuesIn(std::vector<DamageCase>{
        {"EmptyPositionList", NoPositions(), ""},
        {"DelayZero", DelayZero(), ""},
        {"PatternTableOutsideTheFile", WithWord(Simple(), kPatternTableAt, 0x7FFF), ""},
        {"ChannelOutsideTheFile", WithWord(Simple(), PatternTable(Simple()) + 2, 0xFFF0), ""},
        {"ChannelInsideTheHeader", WithWord(Simple(), PatternTable(Simple()) + 4, 0x10), ""},
        {"PatternNeverEnds", EndlessPattern(), ""},
        {"PlayedSampleOutsideTheFile", WithWord(Simple(), kSampleTableAt + 2, 0xFFF0),
         "a sample lies outside the file"},
        {"PlayedOrnamentOutsideTheFile", WithWord(Simple(), kOrnamentTableAt, 0x9000),
         "an ornament lies outside the file"},
    }),
    [](const auto& info) { return info.param.name; });

// Sample 1 and ornament 0 are where every channel starts, but a table is
// read only when a note plays it: others may point anywhere.
TEST(Pt2Tables, UnplayedPointersMayPointAnywhere) {
    const ByteVector good = Simple();
    ByteVector bytes = WithWord(good, kSampleTableAt + 5 * 2, 0xFFF0);
    bytes = WithWord(bytes, kOrnamentTableAt + 7 * 2, 0xFFF0);
    const auto played = tunes::ReadPt2(bytes);
    ASSERT_TRUE(HasTune(played));
    EXPECT_EQ(played->tune->frames, tunes::ReadPt2(good)->tune->frames);
    EXPECT_THAT(played->tune->warnings, IsEmpty());
}

// A two-line sample whose second line the file no longer holds: that line
// plays as zeros (amplitude 0) every time round, with one warning.
TEST(Pt2Tables, PlayedSamplePartlyPastTheEndReadsZeros) {
    ByteVector bytes = Write(Lines({Note(36), Empty()}));
    PutWordAt(bytes, kSampleTableAt + 2, bytes.size());
    bytes.push_back(2); // length
    bytes.push_back(0); // loop
    const auto line = Loud(15).Bytes();
    bytes.insert(bytes.end(), line.begin(), line.end());
    const auto result = tunes::ReadPt2(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(Column(result->tune->frames, AmplitudeA, 5), (std::vector<int>{15, 0, 15, 0, 15}));
    EXPECT_THAT(result->tune->warnings, ElementsAre(HasSubstr("partly past the end of the file")));
}

// 255 frames a row, 64 rows a line and 255 positions would play for over
// five hours: the tune is cut at two.
TEST(Pt2Damage, EndlessTuneIsCutAtTwoHours) {
    Module module;
    module.delay = 255;
    module.samples[1] = Sample{};
    module.patterns.push_back(
        {Cat({Skip(63), Note(36)}), Cat({Skip(63), Empty()}), Cat({Skip(63), Empty()})});
    module.positions.assign(255, 0);
    const auto result = tunes::ReadPt2(Write(module));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->frames.size(), tunes::kMaxFrames);
    EXPECT_THAT(result->tune->warnings, Contains(HasSubstr("two hours")));
}

} // namespace
