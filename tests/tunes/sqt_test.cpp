#include "tests/support/module_test_support.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/pt3_writer.h"
#include "tests/support/writers/sqt_writer.h"
#include "tunes/modules/sqt_reader.h"
#include "tunes/read_tune.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// What the SQ-Tracker replay routine makes of each pattern command, sample
// and ornament feature, worked out by hand from the format's rules: one
// 50 Hz frame per call, a line every `tempo` frames, a sample or ornament
// line per frame, 32 lines before the loop. Then the module as a whole:
// recognition by structure, and damaged or hostile files, which end in an
// error or a cut, never a crash or a hang.
namespace {

using namespace sqt_test;
using namespace module_test;
using module_test::PrintTo;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using tunes::Frame;

// Periods from the tracker's table.
constexpr int kNote0 = 0xD5D;
constexpr int kNote12 = 0x6AE;
constexpr int kNote14 = 0x5F4;
constexpr int kNote9 = 0x7F2;
constexpr int kNote24 = 0x357;
constexpr int kNote19 = 0x475;
constexpr int kNote31 = 0x23B;

std::optional<tunes::ReadResult> Read(const Module& module) {
    return tunes::ReadSqt(Write(module));
}

std::vector<Frame> Play(const Module& module) {
    return FramesIn(Read(module));
}

// Channel A's pattern: the lines given, then empty lines up to `lines`.
Module Lines(int lines, std::initializer_list<ByteVector> given, int tempo = 1) {
    ByteVector data = Cat(given);
    for (int line = static_cast<int>(given.size()); line < lines; ++line) {
        data.push_back(0xA0);
    }
    return OneChannel(lines, data, tempo);
}

Module WithSample(Module module, Sample sample, std::size_t number = 1) {
    if (module.samples.size() < number) {
        module.samples.resize(number, Steady());
    }
    module.samples[number - 1] = std::move(sample);
    return module;
}

Module WithOrnament(Module module, Ornament ornament) {
    module.ornaments = {std::move(ornament)};
    return module;
}

Module WithChannelA(Module module, PositionChannel channel) {
    channel.pattern = module.positions[0].channels[0].pattern;
    module.positions[0].channels[0] = channel;
    return module;
}

SampleLine Loudness(int amplitude) {
    SampleLine line;
    line.amplitude = amplitude;
    return line;
}

SampleLine Shifted(int shift) {
    SampleLine line;
    line.toneShift = shift;
    return line;
}

SampleLine Mixed(bool tone, bool noise, int noiseValue = 0) {
    SampleLine line;
    line.toneOn = tone;
    line.noiseOn = noise;
    line.noise = noiseValue;
    return line;
}

// A sample whose line i has amplitude 15 - i (at least 1), looping as given.
Sample Fading(std::uint8_t loop = 0, std::uint8_t loopLength = kTableLines) {
    Sample sample{loop, loopLength, {}};
    for (int line = 0; line < kTableLines; ++line) {
        sample.lines.push_back(Loudness(std::max(1, 15 - line)));
    }
    return sample;
}

// Line i has amplitude 15 - i % 16, so every line near the end is told apart.
Sample Sawtooth(std::uint8_t loop, std::uint8_t loopLength) {
    Sample sample{loop, loopLength, {}};
    for (int line = 0; line < kTableLines; ++line) {
        sample.lines.push_back(Loudness(15 - line % 16));
    }
    return sample;
}

struct NoteCase {
    const char* name;
    int note;
    int transposition;
    int period;
};

class SqtNotes : public ::testing::TestWithParam<NoteCase> {};

// The position's transposition is added byte-wide and the sum held at the
// table's top, so a note below the bottom wraps round to the top.
TEST_P(SqtNotes, NoteAndTranspositionGiveThePeriod) {
    const auto& c = GetParam();
    PositionChannel channel;
    channel.transposition = c.transposition;
    const auto frames = Play(WithChannelA(Lines(1, {Note(c.note, 1)}), channel));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToneA(frames[0]), c.period);
}

INSTANTIATE_TEST_SUITE_P(Sqt, SqtNotes,
                         ::testing::ValuesIn(std::vector<NoteCase>{
                             {"Lowest", 0, 0, kNote0},
                             {"Octave", 12, 0, kNote12},
                             {"Middle", 48, 0, 0x0D6},
                             {"Highest", 95, 0, 0x00E},
                             {"TransposedUp", 0, 8, 0x86B},
                             {"TransposedDown", 13, -7, 0x973},
                             {"PastTheTopStaysThere", 95, 8, 0x00E},
                             {"BelowTheBottomWrapsToTheTop", 0, -1, 0x00E},
                         }),
                         [](const auto& info) { return info.param.name; });

struct LevelCase {
    const char* name;
    int amplitude;
    int attenuation;
    bool envelope;
    int level;
};

class SqtLevels : public ::testing::TestWithParam<LevelCase> {};

// The position's attenuation comes off the sample's amplitude, never below
// 0; an amplitude of 0 under an envelope lets the envelope play.
TEST_P(SqtLevels, AttenuationComesOffTheAmplitude) {
    const auto& c = GetParam();
    PositionChannel channel;
    channel.attenuation = c.attenuation;
    const Fx effect = c.envelope ? Envelope(8, 0x20) : Fx{};
    const auto frames = Play(
        WithChannelA(WithSample(Lines(1, {Note(12, 1, 0, effect)}), Steady(Loudness(c.amplitude))), channel));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(AmplitudeA(frames[0]), c.level);
}

INSTANTIATE_TEST_SUITE_P(Sqt, SqtLevels,
                         ::testing::Values(LevelCase{"Full", 15, 0, false, 15},
                                           LevelCase{"Attenuated", 15, 3, false, 12},
                                           LevelCase{"Equal", 5, 5, false, 0},
                                           LevelCase{"NeverBelowZero", 2, 5, false, 0},
                                           LevelCase{"SilentLine", 0, 0, false, 0},
                                           LevelCase{"SilentLineUnderEnvelope", 0, 4, true, 16},
                                           LevelCase{"AudibleLineUnderEnvelope", 9, 4, true, 5}),
                         [](const auto& info) { return info.param.name; });

using FramesCase = module_test::FramesCase<Module>;

class SqtFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(SqtFrames, FramesFollowTheFormat) {
    const auto& c = GetParam();
    EXPECT_EQ(Column(Play(c.module), c.value), c.expected);
}

// 32 lines, then the loop: `loop`, `loop`+1, ... for `length` lines, again and again.
std::vector<int> TableOrder(int frames, int loop, int length) {
    std::vector<int> order;
    for (int f = 0; f < frames; ++f) {
        order.push_back(f < kTableLines ? f : loop + (f - kTableLines) % length);
    }
    return order;
}

std::vector<int> Amplitudes(const Sample& sample, const std::vector<int>& order) {
    std::vector<int> out;
    for (const int line : order) {
        out.push_back(sample.lines[static_cast<std::size_t>(line)].amplitude);
    }
    return out;
}

std::vector<int> Repeated(int value, int count) {
    return std::vector<int>(static_cast<std::size_t>(count), value);
}

std::vector<int> Joined(std::vector<int> first, const std::vector<int>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const Sample kSawtooth = Sawtooth(28, 3);

// Ornament steps 0..31 are the step numbers times 1 (capped at 31) so the
// period shows which step played.
Ornament Counting(std::uint8_t loop, std::uint8_t length) {
    Ornament ornament{loop, length, {}};
    for (int step = 0; step < kTableLines; ++step) {
        ornament.steps.push_back(step);
    }
    return ornament;
}

constexpr std::array<int, 96> kPeriods{
    0xD5D, 0xC9C, 0xBE7, 0xB3C, 0xA9B, 0xA02, 0x973, 0x8EB, 0x86B, 0x7F2, 0x780, 0x714, 0x6AE, 0x64E,
    0x5F4, 0x59E, 0x54F, 0x501, 0x4B9, 0x475, 0x435, 0x3F9, 0x3C0, 0x38A, 0x357, 0x327, 0x2FA, 0x2CF,
    0x2A7, 0x281, 0x25D, 0x23B, 0x21B, 0x1FC, 0x1E0, 0x1C5, 0x1AC, 0x194, 0x17D, 0x168, 0x153, 0x140,
    0x12E, 0x11D, 0x10D, 0x0FE, 0x0F0, 0x0E2, 0x0D6, 0x0CA, 0x0BE, 0x0B4, 0x0AA, 0x0A0, 0x097, 0x08F,
    0x087, 0x07F, 0x078, 0x071, 0x06B, 0x065, 0x05F, 0x05A, 0x055, 0x050, 0x04C, 0x047, 0x043, 0x040,
    0x03C, 0x039, 0x035, 0x032, 0x030, 0x02D, 0x02A, 0x028, 0x026, 0x024, 0x022, 0x020, 0x01E, 0x01C,
    0x01B, 0x019, 0x018, 0x016, 0x015, 0x014, 0x013, 0x012, 0x011, 0x010, 0x00F, 0x00E,
};

std::vector<int> PeriodsFrom(int note, const std::vector<int>& steps) {
    std::vector<int> out;
    for (const int step : steps) {
        out.push_back(kPeriods[static_cast<std::size_t>(note + step)]);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SqtFrames,
    ::testing::Values(
        FramesCase{"ShiftAddsToThePeriod",
                   WithSample(Lines(1, {Note(12, 1)}), Steady(Shifted(5))),
                   ToneA,
                   {kNote12 + 5}},
        FramesCase{"ShiftTakesFromThePeriod",
                   WithSample(Lines(1, {Note(12, 1)}), Steady(Shifted(-5))),
                   ToneA,
                   {kNote12 - 5}},
        FramesCase{"PeriodWrapsAtTwelveBits",
                   WithSample(Lines(1, {Note(95, 1)}), Steady(Shifted(-0x20))),
                   ToneA,
                   {0x00E - 0x20 + 0x1000}},
        FramesCase{"SampleLoopsAfterItsThirtyTwoLines", WithSample(Lines(38, {Note(12, 1)}), kSawtooth),
                   AmplitudeA, Amplitudes(kSawtooth, TableOrder(38, 28, 3))},
        FramesCase{"SampleWithoutLoopEndsInSilence", WithSample(Lines(34, {Note(12, 1)}), Fading(kNoLoop, 0)),
                   AmplitudeA, Joined(Amplitudes(Fading(), TableOrder(32, 0, 1)), {0, 0})},
        FramesCase{"EndedSampleTurnsToneOff", WithSample(Lines(33, {Note(12, 1)}), Fading(kNoLoop, 0)), Mixer,
                   Joined(Repeated(0xFE, 32), {0xFF})},
        // Channel A's tone and noise bits, written inverted; B and C are off.
        FramesCase{
            "ToneOnly", WithSample(Lines(1, {Note(12, 1)}), Steady(Mixed(true, false))), Mixer, {0xFE}},
        FramesCase{
            "NoiseOnly", WithSample(Lines(1, {Note(12, 1)}), Steady(Mixed(false, true))), Mixer, {0xF7}},
        FramesCase{
            "ToneAndNoise", WithSample(Lines(1, {Note(12, 1)}), Steady(Mixed(true, true))), Mixer, {0xF6}},
        FramesCase{
            "Neither", WithSample(Lines(1, {Note(12, 1)}), Steady(Mixed(false, false))), Mixer, {0xFF}},
        FramesCase{"NoisePeriodFromTheLine",
                   WithSample(Lines(1, {Note(12, 1)}), Steady(Mixed(false, true, 21))),
                   NoisePeriod,
                   {21}},
        FramesCase{
            "NoisePeriodStaysWhenNoiseStops",
            WithSample(Lines(3, {Note(12, 1)}),
                       Sample{0, 1, {Mixed(true, true, 13), Mixed(true, false, 2), Mixed(true, true, 30)}}),
            NoisePeriod,
            {13, 13, 30}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Ornaments, SqtFrames,
    ::testing::Values(
        FramesCase{"StepsMoveTheNoteThenLoop", WithOrnament(Lines(36, {Note(12, 1, 1)}), Counting(29, 2)), ToneA,
                   PeriodsFrom(12, TableOrder(36, 29, 2))},
        FramesCase{"WithoutALoopItLoopsAsTheSample",
                   WithOrnament(WithSample(Lines(36, {Note(12, 1, 1)}), Fading(26, 3)), Counting(kNoLoop, 9)),
                   ToneA, PeriodsFrom(12, TableOrder(36, 26, 3))},
        FramesCase{"ANewSampleEndsTheOrnament", WithOrnament(Lines(3, {Note(12, 1, 1), Empty(), UseSample(1)}),
                                                             Counting(0, 32)),
                   ToneA, PeriodsFrom(12, {0, 1, 0})},
        FramesCase{"OrnamentNumbersPastFifteen",
                   [] {
                       Module module = Lines(2, {Note(12, 1, 17)});
                       module.ornaments.assign(17, Ornament{});
                       module.ornaments[16] = Counting(0, 32);
                       return module;
                   }(),
                   ToneA, PeriodsFrom(12, {0, 1})}),
    [](const auto& info) { return info.param.name; });

Module WithTempo(Module module, int tempo, bool effects = true) {
    module.positions[0].tempo = tempo;
    module.positions[0].channels[0].effects = effects;
    return module;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SqtFrames,
    ::testing::Values(
        FramesCase{"TempoIsFramesPerLine",
                   Lines(3, {Note(0, 1), Pitch(12), Pitch(24)}, 2),
                   ToneA,
                   {kNote0, kNote0, kNote12, kNote12, kNote24, kNote24}},
        FramesCase{"TempoEffect", Lines(2, {Note(0, 1, 0, Tempo(3)), Pitch(12)}), ToneA,
                   Joined(Repeated(kNote0, 3), Repeated(kNote12, 3))},
        FramesCase{"TempoZeroIsThirtyTwo", Lines(2, {Note(0, 1, 0, Tempo(0)), Pitch(12)}), ToneA,
                   Joined(Repeated(kNote0, 32), Repeated(kNote12, 32))},
        FramesCase{"TempoStepAddsToTheTempo", WithTempo(Lines(2, {Note(0, 1, 0, TempoBy(2)), Pitch(12)}), 2),
                   ToneA, Joined(Repeated(kNote0, 4), Repeated(kNote12, 4))},
        FramesCase{"TempoNeedsTheChannelsEffects",
                   WithTempo(Lines(2, {Note(0, 1, 0, Tempo(3)), Pitch(12)}), 1, false),
                   ToneA,
                   {kNote0, kNote12}},
        FramesCase{"PitchKeepsTheSamplePlaying",
                   WithSample(Lines(3, {Note(12, 1), Pitch(24), Pitch(0)}), Fading()),
                   AmplitudeA,
                   {15, 14, 13}},
        FramesCase{"UpAndDownReplayTheNote",
                   Lines(3, {Note(12, 1), Up(2), Down(5)}),
                   ToneA,
                   {kNote12, kNote14, kNote9}},
        FramesCase{"UpRestartsTheSample",
                   WithSample(Lines(3, {Note(12, 1), Up(0), Empty()}), Fading()),
                   AmplitudeA,
                   {15, 15, 14}},
        FramesCase{"WaitLetsTheSamplePlayOn",
                   WithSample(Lines(4, {Note(12, 1), Wait(2)}), Fading()),
                   AmplitudeA,
                   {15, 14, 13, 12}},
        FramesCase{"HoldReplaysTheNoteOnEachLine",
                   WithSample(Lines(5, {Note(12, 1), Hold(2)}), Fading()),
                   AmplitudeA,
                   {15, 15, 15, 15, 14}},
        FramesCase{"UseSampleKeepsTheNote",
                   WithSample(Lines(2, {Note(12, 1), UseSample(2)}), Steady(Shifted(1)), 2),
                   ToneA,
                   {kNote12, kNote12 + 1}},
        FramesCase{
            "RestSilencesAndKeepsThePeriod", Lines(2, {Note(12, 1), Rest()}), ToneA, {kNote12, kNote12}},
        FramesCase{
            "RestTurnsTheChannelOff", Lines(3, {Note(12, 1), Rest(), Empty()}), AmplitudeA, {15, 0, 0}},
        FramesCase{"PitchAfterARestStaysSilent", Lines(2, {Rest(), Pitch(12)}), AmplitudeA, {0, 0}},
        FramesCase{"AttenuationEffect",
                   Lines(2, {Note(12, 1), PitchWith(12, Attenuation(4))}),
                   AmplitudeA,
                   {15, 11}},
        FramesCase{
            "AttenuationStepWrapsAtSixteen",
            WithChannelA(Lines(2, {Note(12, 1), Effect(AttenuationBy(15))}), PositionChannel{1, 0, 2, true}),
            AmplitudeA,
            {13, 14}},
        FramesCase{
            "AttenuationNeedsTheChannelsEffects",
            WithChannelA(Lines(2, {Note(12, 1), Effect(Attenuation(9))}), PositionChannel{1, 0, 0, false}),
            AmplitudeA,
            {15, 15}},
        FramesCase{"SlideUpRaisesThePeriodEachFrame",
                   Lines(4, {Note(12, 1, 0, SlideUp(3))}),
                   ToneA,
                   {kNote12, kNote12 + 3, kNote12 + 6, kNote12 + 9}},
        FramesCase{"SlideDownLowersIt",
                   Lines(3, {Note(12, 1, 0, SlideDown(3))}),
                   ToneA,
                   {kNote12, kNote12 - 3, kNote12 - 6}},
        FramesCase{"SlideGoesOnOverANewPitch",
                   Lines(3, {Note(12, 1, 0, SlideUp(3)), Pitch(24)}),
                   ToneA,
                   {kNote12, kNote24 + 3, kNote24 + 6}},
        FramesCase{"ANewSampleEndsTheSlide",
                   Lines(3, {Note(12, 1, 0, SlideUp(3)), Empty(), UseSample(1)}),
                   ToneA,
                   {kNote12, kNote12 + 3, kNote12}},
        FramesCase{"SlideWithoutANote",
                   Lines(3, {Note(19, 1), Effect(SlideDown(2)), Empty()}),
                   ToneA,
                   {kNote19, kNote19, kNote19 - 2}},
        FramesCase{"PitchWithAnEffectAlone",
                   Lines(2, {Note(12, 1), PitchWith(31, SlideUp(1))}),
                   ToneA,
                   {kNote12, kNote31}}),
    [](const auto& info) { return info.param.name; });

const Sample kSilentLine = Steady(Loudness(0));

INSTANTIATE_TEST_SUITE_P(
    Envelopes, SqtFrames,
    ::testing::Values(FramesCase{"ShapeWrittenOnlyWhereSet",
                                 Lines(3, {Note(12, 1, 0, Envelope(10, 0x40))}),
                                 ShapeWritten,
                                 {10, 0xFF, 0xFF}},
                      FramesCase{"PeriodFromTheParameter",
                                 Lines(2, {Note(12, 1, 0, Envelope(12, 0x9C))}),
                                 EnvelopeLow,
                                 {0x9C, 0x9C}},
                      FramesCase{"EffectAloneSetsIt",
                                 Lines(3, {Note(12, 1), Effect(Envelope(13, 0x22))}),
                                 ShapeWritten,
                                 {0xFF, 13, 0xFF}},
                      FramesCase{"EveryShapeCode",
                                 Lines(7, {PitchWith(12, Envelope(8, 1)), PitchWith(12, Envelope(9, 1)),
                                           PitchWith(12, Envelope(10, 1)), PitchWith(12, Envelope(11, 1)),
                                           PitchWith(12, Envelope(12, 1)), PitchWith(12, Envelope(13, 1)),
                                           PitchWith(12, Envelope(14, 1))}),
                                 ShapeWritten,
                                 {8, 9, 10, 11, 12, 13, 14}},
                      FramesCase{"SameShapeAgainIsWrittenAgain",
                                 Lines(2, {Note(12, 1, 0, Envelope(8, 1)), Effect(Envelope(8, 1))}),
                                 ShapeWritten,
                                 {8, 8}},
                      FramesCase{"RestWithAnEnvelope",
                                 Lines(2, {Note(12, 1), RestWith(Envelope(12, 3))}),
                                 ShapeWritten,
                                 {0xFF, 12}},
                      FramesCase{"HoldWritesItOnEveryLine",
                                 Lines(3, {Note(12, 1, 0, Envelope(10, 7)), Hold(1)}),
                                 ShapeWritten,
                                 {10, 10, 10}},
                      FramesCase{
                          "SilentLineEnvelopeUntilANewSample",
                          WithSample(Lines(3, {Note(12, 1, 0, Envelope(10, 7)), Empty(), UseSample(1)}),
                                     kSilentLine),
                          AmplitudeA,
                          {16, 16, 0}}),
    [](const auto& info) { return info.param.name; });

// Each channel has its registers; the attenuation for all channels reaches
// B and C from a line of A.
TEST(SqtChannels, EachChannelHasItsRegisters) {
    Module module;
    module.samples = {Steady(Mixed(true, false)), Steady(Mixed(false, true, 9)),
                      Steady(Mixed(true, true, 9))};
    module.patterns = {Pattern{2, Cat({Note(0, 1), Effect(AllAttenuation(6))})},
                       Pattern{2, Cat({Note(12, 2), Empty()})}, Pattern{2, Cat({Note(24, 3), Empty()})}};
    Position position;
    position.channels = {PositionChannel{1}, PositionChannel{2}, PositionChannel{3}};
    module.positions = {position};
    const auto frames = Play(module);
    ASSERT_EQ(frames.size(), 2u);
    // A tone, B noise, C both: enable bits 0, 4, 2 and 5 cleared.
    const Frame first{0x5D, 0x0D, 0xAE, 0x06, 0x57, 0x03, 9, 0xCA, 15, 15, 15, 0, 0, 0xFF};
    EXPECT_EQ(frames[0], first);
    EXPECT_EQ(AmplitudeA(frames[1]), 9);
    EXPECT_EQ(frames[1][9], 9);
    EXPECT_EQ(frames[1][10], 9);
}

Module TwoPositions() {
    Module module;
    module.samples = {Steady()};
    module.patterns = {Pattern{3, Cat({Note(0, 1), Pitch(12), Empty()})}, Silent(2), Pattern{3, Wait(2)}};
    Position first;
    first.channels = {PositionChannel{1}, PositionChannel{2}, PositionChannel{2}};
    first.tempo = 2;
    Position second;
    second.channels = {PositionChannel{1, 2}, PositionChannel{3}, PositionChannel{3}};
    second.tempo = 1;
    module.positions = {first, second};
    module.loopPosition = 1;
    return module;
}

// Channel C's pattern sets how many lines a position has; the list plays
// once and the loop position's first frame is reported.
TEST(SqtPositions, PlayOnceAndReportTheLoop) {
    const auto result = Read(TwoPositions());
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_EQ(tune.format, "SQ-Tracker");
    EXPECT_THAT(tune.details, Contains(Pair("positions", "2")));
    EXPECT_THAT(tune.details, Contains(Pair("loop position", "1")));
    EXPECT_EQ(Column(tune.frames, ToneA),
              (std::vector<int>{kNote0, kNote0, kNote12, kNote12, 0xBE7, 0x5F4, 0x5F4}));
    EXPECT_EQ(tune.loopFrame, 4u);
    EXPECT_THAT(tune.warnings, IsEmpty());
}

// A module compiled for any address plays the same.
TEST(SqtRecognition, ModulesForAnyAddressAreTaken) {
    const auto reference = Play(TwoPositions());
    for (const int base : {0x0000, 0x4000, 0x8123, 0xC000, 0xFE00}) {
        Module module = TwoPositions();
        module.base = static_cast<std::uint16_t>(base);
        EXPECT_EQ(Play(module), reference) << base;
        const auto all = tunes::ReadTune(Write(module));
        ASSERT_TRUE(all.tune) << base;
        EXPECT_EQ(all.tune->format, "SQ-Tracker");
    }
}

std::vector<ByteVector> OtherFormats() {
    const auto frames = tune_test::ReferenceFrames(60);
    std::vector<ByteVector> others{
        tune_test::WriteYm(frames),
        tune_test::WriteYmEarly("YM3!", frames),
        tune_test::WritePsg(frames),
        tune_test::WriteVgm(frames),
        tune_test::WriteVtx(ByteVector(200, 0x55)),
        pt3_test::Write(pt3_test::BusyModule(4, 8)),
        ByteVector(1000, 0),
        ByteVector(1000, 0xFF),
    };
    for (const std::string& text : {std::string("abcdefghijklmnopqrstuvwxyz0123456789\n"),
                                    std::string("Hello, this is not a tune at all.\r\n"), std::string{}}) {
        ByteVector bytes;
        for (int i = 0; i < 40; ++i) {
            bytes.insert(bytes.end(), text.begin(), text.end());
        }
        others.push_back(bytes);
    }
    return others;
}

TEST(SqtRecognition, OtherBytesAreNotAModule) {
    for (const auto& bytes : OtherFormats()) {
        EXPECT_FALSE(tunes::ReadSqt(bytes).has_value()) << bytes.size();
    }
    std::mt19937 random(1234);
    for (int i = 0; i < 2000; ++i) {
        ByteVector bytes(16 + random() % 4000);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        EXPECT_FALSE(tunes::ReadSqt(bytes).has_value()) << i;
    }
}

// Each fault in the structure alone keeps the file from being taken.
TEST(SqtRecognition, StructureMustHoldTogether) {
    const ByteVector good = Write(TwoPositions());
    ASSERT_TRUE(tunes::ReadSqt(good).has_value());
    const auto word = [&](std::size_t at) { return good[at] | good[at + 1] << 8; };
    const std::size_t base = 0xC000;
    const std::size_t positions = word(8) - base;
    const std::size_t firstPattern = word(12 + 2) - base; // one sample, then pattern 1
    struct Fault {
        const char* name;
        std::function<void(ByteVector&)> apply;
    };
    const std::vector<Fault> faults{
        {"TablesOutOfOrder", [&](ByteVector& b) { PutWordAt(b, 4, word(2) - 2); }},
        {"PositionListPastTheEnd", [&](ByteVector& b) { PutWordAt(b, 8, base + b.size() + 10); }},
        {"LoopBetweenPositions", [&](ByteVector& b) { PutWordAt(b, 10, word(8) + 3); }},
        {"LoopAtTheEndMark", [&](ByteVector& b) { PutWordAt(b, 10, word(8) + 14); }},
        {"PositionListWithoutEnd", [&](ByteVector& b) { b.pop_back(); }},
        {"PatternZeroInAPosition", [&](ByteVector& b) { b[positions + 2] = 0x80; }},
        {"PatternPastTheTable", [&](ByteVector& b) { b[positions + 2] = 0x80 | 120; }},
        {"PatternOutsideTheFile", [&](ByteVector& b) { PutWordAt(b, 14, base + b.size() + 100); }},
        {"PatternInsideTheTables", [&](ByteVector& b) { PutWordAt(b, 14, base + 4); }},
        {"PatternTooLong", [&](ByteVector& b) { b[firstPattern] = 65; }},
        {"PatternRunsIntoThePositions", [&](ByteVector& b) { b[firstPattern] = 40; }},
    };
    for (const auto& fault : faults) {
        ByteVector bytes = good;
        fault.apply(bytes);
        EXPECT_FALSE(tunes::ReadSqt(bytes).has_value()) << fault.name;
    }
}

// Cut anywhere, the file is not taken, or it is an error or a tune.
TEST(SqtDamage, TruncatedAtEveryOffsetNeverCrashes) {
    Module module =
        WithOrnament(Lines(6, {Note(12, 1, 1, Envelope(9, 3)), Hold(1), Up(3), Rest()}), Counting(0, 4));
    const ByteVector whole = Write(module);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const ByteVector cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const auto result = tunes::ReadSqt(cut);
        if (result) {
            EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
        }
    }
}

// Channel C's pattern sets the line count: shorter patterns on A and B are
// read on into whatever follows them, as the routine reads them, to a tune
// or an error.
TEST(SqtDamage, ShorterPatternsReadOnIntoWhatFollows) {
    for (const int lines : {2, 9, 40, 64}) {
        Module module = Lines(1, {Note(12, 1, 0, SlideUp(1))});
        module.patterns.push_back(Pattern{lines, ByteVector(static_cast<std::size_t>(lines), 0xA0)});
        module.positions[0].channels[2].pattern = 3;
        module.positions.push_back(module.positions[0]);
        const auto result = Read(module);
        ASSERT_TRUE(result.has_value()) << lines;
        EXPECT_NE(result->tune.has_value(), !result->error.empty()) << lines;
        if (result->tune) {
            EXPECT_EQ(result->tune->frames.size(), static_cast<std::size_t>(2 * lines)) << lines;
        }
    }
}

std::string ErrorOf(const ByteVector& bytes) {
    return ErrorIn(tunes::ReadSqt(bytes));
}

class SqtErrors : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SqtErrors, IsAnErrorInPlainWords) {
    const auto& c = GetParam();
    EXPECT_THAT(ErrorOf(c.bytes), HasSubstr(c.error));
}

// Sample `number`'s table entry pointing at `address`.
ByteVector SamplePointing(Module module, int number, std::size_t address) {
    ByteVector bytes = Write(module);
    PutWordAt(bytes, 10 + 2 * static_cast<std::size_t>(number), address);
    return bytes;
}

ByteVector EmptyList() {
    Module module = Lines(1, {Note(12, 1)});
    module.positions.clear();
    return Write(module);
}

ByteVector OrnamentOutside() {
    Module module = WithOrnament(Lines(1, {Note(12, 1, 1)}), Ornament{});
    ByteVector bytes = Write(module);
    PutWordAt(bytes, 14, 0x1000);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Sqt, SqtErrors,
    ::testing::Values(
        DamageCase{"PlayedSampleBeforeTheModule", SamplePointing(Lines(1, {Note(12, 1)}), 1, 0x1000),
                   "the SQ-Tracker module is damaged: a played sample (number 1) lies outside the file"},
        DamageCase{"PlayedSampleAfterTheModule", SamplePointing(Lines(1, {Note(12, 1)}), 1, 0xF000),
                   "a played sample (number 1) lies outside the file"},
        DamageCase{"PlayedOrnamentOutside", OrnamentOutside(),
                   "a played ornament (number 1) lies outside the file"},
        DamageCase{"EmptyPositionList", EmptyList(), "the SQ-Tracker module's position list is empty"}),
    [](const auto& info) { return info.param.name; });

// A sample the tune never plays may point anywhere.
TEST(SqtDamage, UnplayedSamplesMayPointAnywhere) {
    Module module = Lines(2, {Note(12, 1), Empty()});
    module.samples.push_back(Steady());
    const auto expected = Play(module);
    for (const std::size_t address : {0x0000, 0x1234, 0xFFFF}) {
        const auto result = tunes::ReadSqt(SamplePointing(module, 2, address));
        ASSERT_TRUE(result && result->tune) << address;
        EXPECT_EQ(result->tune->frames, expected);
    }
}

// A sample whose lines run past the file's end plays zeros there: the
// file's last byte is its loop, every line reads as silent with tone off.
TEST(SqtDamage, SamplePastTheEndPlaysZerosWithOneWarning) {
    Module module = Lines(3, {Note(12, 1), Empty(), UseSample(2)});
    module.samples.push_back(Steady());
    ByteVector bytes = Write(module);
    // The list's end mark, a 0, becomes the sample's loop byte.
    const std::size_t last = 0xC000 + bytes.size() - 1;
    PutWordAt(bytes, 14, last);
    const auto result = tunes::ReadSqt(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(Column(result->tune->frames, AmplitudeA), (std::vector<int>{15, 15, 0}));
    EXPECT_EQ(Column(result->tune->frames, Mixer), (std::vector<int>{0xFE, 0xFE, 0xFF}));
    EXPECT_THAT(result->tune->warnings,
                testing::ElementsAre(
                    HasSubstr("lies partly past the end of the file; its missing bytes are played as zero")));
}

// 32 frames a line and 64 lines a position: enough positions of that play
// for more than two hours, and the tune is cut there.
TEST(SqtDamage, LongTuneIsCutAtTwoHours) {
    Module module = Lines(64, {Note(12, 1, 0, Tempo(0))});
    module.positions.assign(200, module.positions[0]);
    const auto result = Read(module);
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->frames.size(), tunes::kMaxFrames);
    EXPECT_THAT(result->tune->warnings, Contains(HasSubstr("two hours")));
}

} // namespace
