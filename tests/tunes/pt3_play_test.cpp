#include "tests/support/module_test_support.h"
#include "tests/support/writers/pt3_writer.h"
#include "tunes/modules/pt3_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>

// What the player makes of each pattern command, sample and ornament
// feature, worked out by hand from the format's rules: one 50 Hz frame per
// step, a line every `delay` frames, slides applied after the frame that
// starts them.
namespace {

using namespace pt3_test;
using namespace module_test;
using module_test::PrintTo;
using tunes::Frame;

// Periods from the format's Pro Tracker table (3.4 on), the default here.
constexpr int kC3 = 0x308; // note 24
constexpr int kC4 = 0x184; // note 36
constexpr int kC2 = 0x611; // note 12

std::vector<Frame> Play(const Module& module) {
    return FramesIn(tunes::ReadPt3(Write(module)));
}

// Channel A's lines; B and C hold as many empty lines.
Module Lines(std::vector<ByteVector> lines) {
    Module module = OneChannel(lines);
    for (std::size_t c = 1; c < 3; ++c) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            module.patterns[0][c].push_back(0xD0);
        }
    }
    return module;
}

struct NoteTableCase {
    const char* name;
    std::string signature;
    std::uint8_t table;
    int note;
    int period;
};

class NoteTables : public ::testing::TestWithParam<NoteTableCase> {};

// Each table and the versions that retuned it; a missing or odd version
// digit plays as the newest version, a table number past 3 as REAL.
TEST_P(NoteTables, NoteGivesThePeriodOfItsTable) {
    const auto& c = GetParam();
    Module module = Lines({Note(c.note)});
    module.signature = c.signature;
    module.noteTable = c.table;
    const auto frames = Play(module);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToneA(frames[0]), c.period);
}

INSTANTIATE_TEST_SUITE_P(Pt3, NoteTables,
                         ::testing::Values(NoteTableCase{"ProTracker33", "ProTracker 3.3", 0, 0, 0xC21},
                                           NoteTableCase{"ProTracker34", "ProTracker 3.4", 0, 0, 0xC22},
                                           NoteTableCase{"ProTrackerTop", "ProTracker 3.6", 0, 95, 0x00C},
                                           NoteTableCase{"SoundTracker33", "ProTracker 3.3", 1, 0, 0xEF8},
                                           NoteTableCase{"SoundTracker37", "ProTracker 3.7", 1, 23, 0x3FD},
                                           NoteTableCase{"Asm33", "ProTracker 3.3", 2, 0, 0xD3E},
                                           NoteTableCase{"Asm34", "ProTracker 3.4", 2, 0, 0xD10},
                                           NoteTableCase{"Real33", "ProTracker 3.3", 3, 43, 0x113},
                                           NoteTableCase{"Real35", "ProTracker 3.5", 3, 43, 0x112},
                                           NoteTableCase{"RealPastThree", "ProTracker 3.5", 7, 43, 0x112},
                                           NoteTableCase{"OddDigitIsNewest", "ProTracker 3.x", 0, 0, 0xC22},
                                           NoteTableCase{"VortexIsNewest", "Vortex Tracker II 1.0", 2, 0,
                                                         0xD10}),
                         [](const auto& info) { return info.param.name; });

struct VolumeCase {
    const char* name;
    std::string signature;
    int volume;
    int amplitude;
    int level;
};

class Volumes : public ::testing::TestWithParam<VolumeCase> {};

// The channel volume scales the sample's amplitude; 3.5 rounds the product
// (volume x amplitude + 7) / 15, older versions round most steps down.
TEST_P(Volumes, VolumeScalesTheSampleAmplitude) {
    const auto& c = GetParam();
    Module module = Lines({Cat({Volume(c.volume), Note(24)})});
    module.signature = c.signature;
    module.samples[1].lines[0].amplitude = c.amplitude;
    const auto frames = Play(module);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(AmplitudeA(frames[0]), c.level);
}

INSTANTIATE_TEST_SUITE_P(Pt3, Volumes,
                         ::testing::Values(VolumeCase{"Full34", "ProTracker 3.4", 15, 15, 15},
                                           VolumeCase{"Full35", "ProTracker 3.5", 15, 15, 15},
                                           VolumeCase{"Low34", "ProTracker 3.4", 8, 1, 0},
                                           VolumeCase{"Low35", "ProTracker 3.5", 8, 1, 1},
                                           VolumeCase{"Quiet34", "ProTracker 3.4", 4, 2, 0},
                                           VolumeCase{"Quiet35", "ProTracker 3.5", 4, 2, 1},
                                           VolumeCase{"Half34", "ProTracker 3.4", 8, 15, 8},
                                           VolumeCase{"Middle35", "ProTracker 3.5", 10, 9, 6},
                                           VolumeCase{"Silent", "ProTracker 3.5", 1, 7, 0}),
                         [](const auto& info) { return info.param.name; });

using FramesCase = module_test::FramesCase<Module>;

class Behaviour : public ::testing::TestWithParam<FramesCase> {};

TEST_P(Behaviour, FramesFollowTheFormat) {
    const auto& c = GetParam();
    EXPECT_EQ(Column(Play(c.module), c.value), c.expected);
}

Module WithVersion(Module module, std::string signature) {
    module.signature = std::move(signature);
    return module;
}

SampleLine Loudness(int amplitude) {
    SampleLine line;
    line.amplitude = amplitude;
    return line;
}

SampleLine Shifted(int shift, bool accumulate) {
    SampleLine line;
    line.toneShift = shift;
    line.accumulateTone = accumulate;
    return line;
}

SampleLine Sliding(int direction) {
    SampleLine line;
    line.amplitudeSlide = direction;
    line.amplitude = 10;
    return line;
}

SampleLine Mixed(bool tone, bool noise) {
    SampleLine line;
    line.toneOn = tone;
    line.noiseOn = noise;
    return line;
}

SampleLine NoisyBy(int offset, bool accumulate) {
    SampleLine line;
    line.noiseOn = true;
    line.noiseOrEnvelope = offset;
    line.accumulateNoiseOrEnvelope = accumulate;
    return line;
}

SampleLine WithEnvelope(int offset = 0, bool accumulate = false) {
    SampleLine line;
    line.envelopeOn = true;
    line.noiseOrEnvelope = offset;
    line.accumulateNoiseOrEnvelope = accumulate;
    return line;
}

const std::vector<ByteVector> kHold = {Empty(), Empty(), Empty()};

std::vector<ByteVector> Then(ByteVector first, std::vector<ByteVector> rest = kHold) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Behaviour,
    ::testing::Values(
        FramesCase{"ToneShiftAddsToThePeriod",
                   WithSample(Lines({Note(24)}), {0, {Shifted(3, false)}}),
                   ToneA,
                   {kC3 + 3}},
        FramesCase{"AccumulatedShiftGrowsEachLine",
                   WithSample(Lines(Then(Note(24))), {0, {Shifted(2, true)}}),
                   ToneA,
                   {kC3 + 2, kC3 + 4, kC3 + 6, kC3 + 8}},
        FramesCase{"SampleLoopsBackToItsLoopLine",
                   WithSample(Lines(Then(Note(24), {Empty(), Empty(), Empty(), Empty()})),
                              {1, {Loudness(15), Loudness(14), Loudness(13)}}),
                   AmplitudeA,
                   {15, 14, 13, 14, 13}},
        FramesCase{"AmplitudeSlidesDown",
                   WithSample(Lines(Then(Note(24))), {0, {Sliding(-1)}}),
                   AmplitudeA,
                   {9, 8, 7, 6}},
        FramesCase{"AmplitudeSlidesUpToTheTop",
                   WithSample(Lines(Then(Note(24), {Empty(), Empty(), Empty(), Empty(), Empty(), Empty()})),
                              {0, {Sliding(1)}}),
                   AmplitudeA,
                   {11, 12, 13, 14, 15, 15, 15}},
        // Channel A's tone and noise bits; silent B and C leave theirs on.
        FramesCase{"ToneOnly", WithSample(Lines({Note(24)}), {0, {Mixed(true, false)}}), Mixer, {0x08}},
        FramesCase{"NoiseOnly", WithSample(Lines({Note(24)}), {0, {Mixed(false, true)}}), Mixer, {0x01}},
        FramesCase{"ToneAndNoise", WithSample(Lines({Note(24)}), {0, {Mixed(true, true)}}), Mixer, {0x00}},
        FramesCase{"NoiseOffsetAddsToTheBase",
                   WithSample(Lines({Cat({NoiseBase(3), Note(24)})}), {0, {NoisyBy(5, false)}}),
                   NoisePeriod,
                   {8}},
        FramesCase{"AccumulatedNoiseWraps",
                   WithSample(Lines(Then(Note(24), {Empty(), Empty()})), {0, {NoisyBy(12, true)}}),
                   NoisePeriod,
                   {12, 24, 4}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Ornaments, Behaviour,
    ::testing::Values(FramesCase{"StepsMoveTheNoteAndLoop",
                                 WithOrnament(Lines(Then(Cat({UseOrnament(1), Note(24)}))),
                                              {1, {0, 12, -12}}),
                                 ToneA,
                                 {kC3, kC4, kC2, kC4}},
                      FramesCase{"StepsStopAtTheTableEnds",
                                 WithOrnament(Lines(Then(Cat({UseOrnament(1), Note(90)}))), {0, {0, 10}}),
                                 ToneA,
                                 {0x011, 0x00C, 0x011, 0x00C}},
                      FramesCase{"StepsPastAByteWrapToTheBottom",
                                 WithOrnament(Lines({Cat({UseOrnament(1), Note(90)})}), {0, {40}}),
                                 ToneA,
                                 {0xC22}},
                      FramesCase{"OrnamentWithSample",
                                 WithOrnament(WithSample(Lines({Cat({OrnamentAndSample(1, 1), Note(24)})}),
                                                         {0, {Shifted(1, false)}}),
                                              {0, {12}}),
                                 ToneA,
                                 {kC4 + 1}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    PatternLines, Behaviour,
    ::testing::Values(FramesCase{"RestSilencesAndKeepsThePeriod",
                                 Lines({Note(24), Rest(), Empty()}),
                                 [](const Frame& f) { return AmplitudeA(f) * 0x1000 + ToneA(f); },
                                 {15 * 0x1000 + kC3, kC3, kC3}},
                      FramesCase{"EmptyLineLetsTheSampleRun",
                                 WithSample(Lines({Note(24), Empty(), Empty()}),
                                            {2, {Loudness(15), Loudness(14), Loudness(13)}}),
                                 AmplitudeA,
                                 {15, 14, 13}},
                      FramesCase{"NewNoteRestartsTheSample",
                                 WithSample(Lines({Note(24), Note(36), Empty()}),
                                            {2, {Loudness(15), Loudness(14), Loudness(13)}}),
                                 AmplitudeA,
                                 {15, 15, 14}},
                      FramesCase{"DelayHoldsEachLine",
                                 WithDelay(Lines({Note(24), Note(36)}), 3),
                                 ToneA,
                                 {kC3, kC3, kC3, kC4, kC4, kC4}},
                      FramesCase{"SkipStretchesALine",
                                 [] {
                                     Module module = Lines({Cat({Skip(2), Note(24)}), Note(36)});
                                     module.patterns[0][1] = {0xD0, 0xD0, 0xD0, 0xD0};
                                     module.patterns[0][2] = {0xD0, 0xD0, 0xD0, 0xD0};
                                     return module;
                                 }(),
                                 ToneA,
                                 {kC3, kC3, kC4, kC4}},
                      FramesCase{"VolumeChangesWithoutANote",
                                 Lines({Note(24), Cat({Volume(8), Empty()}), Empty()}),
                                 AmplitudeA,
                                 {15, 8, 8}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    EnvelopeCommands, Behaviour,
    ::testing::Values(
        // The shape register is written in the frame whose line sets it,
        // each time it is set (a write restarts the envelope), never else.
        FramesCase{"ShapeOnlyWhenSet",
                   WithSample(Lines({Line(Envelope(8, 0x1234), Note(24)), Empty(),
                                     Line(Envelope(8, 0x1234), Empty())}),
                              {0, {WithEnvelope()}}),
                   ShapeWritten,
                   {8, 0xFF, 8}},
        FramesCase{"PeriodInR11AndR12",
                   WithSample(Lines({Line(Envelope(10, 0x1234), Note(24))}), {0, {WithEnvelope()}}),
                   EnvelopePeriod,
                   {0x1234}},
        FramesCase{"EnvelopeBitInTheAmplitude",
                   WithSample(Lines({Line(Envelope(10, 0x100), Note(24)), Line(EnvelopeOff(), Empty())}),
                              {0, {WithEnvelope()}}),
                   AmplitudeA,
                   {0x1F, 0x0F}},
        FramesCase{"SampleWithoutEnvelopeIgnoresIt",
                   WithSample(Lines({Line(Envelope(10, 0x100), Note(24))}), {0, {SampleLine{}}}),
                   AmplitudeA,
                   {0x0F}},
        FramesCase{"EnvelopeWithSampleCommand",
                   WithSample(Lines({Line(EnvelopeAndSample(12, 0x0200, 1), Note(24)),
                                     Line(NoEnvelopeAndSample(1), Empty())}),
                              {0, {WithEnvelope()}}),
                   [](const Frame& f) { return ShapeWritten(f) * 0x100 + AmplitudeA(f); },
                   {12 * 0x100 + 0x1F, 0xFF0F}},
        FramesCase{"SampleShiftsThePeriod",
                   WithSample(Lines({Line(Envelope(8, 0x100), Note(24))}), {0, {WithEnvelope(-2, false)}}),
                   EnvelopePeriod,
                   {0xFE}},
        FramesCase{"AccumulatedOffsetGrows",
                   WithSample(Lines(Then(Line(Envelope(8, 0x100), Note(24)), {Empty(), Empty()})),
                              {0, {WithEnvelope(3, true)}}),
                   EnvelopePeriod,
                   {0x103, 0x106, 0x109}},
        FramesCase{"GlissandoSlidesThePeriod",
                   WithSample(Lines(Then(Line(Envelope(8, 0x100), Note(24), {EnvelopeGlissando(2, 3)}),
                                         {Empty(), Empty(), Empty(), Empty()})),
                              {0, {WithEnvelope()}}),
                   EnvelopePeriod,
                   {0x100, 0x100, 0x103, 0x103, 0x106}},
        FramesCase{"GlissandoDown",
                   WithSample(Lines(Then(Line(Envelope(8, 0x100), Note(24), {EnvelopeGlissando(1, -16)}))),
                              {0, {WithEnvelope()}}),
                   EnvelopePeriod,
                   {0x100, 0xF0, 0xE0, 0xD0}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Effects, Behaviour,
    ::testing::Values(
        FramesCase{"GlissandoEveryFrame",
                   Lines(Then(Line({}, Note(24), {Glissando(1, 2)}))),
                   ToneA,
                   {kC3, kC3 + 2, kC3 + 4, kC3 + 6}},
        FramesCase{"GlissandoEverySecondFrame",
                   Lines(Then(Line({}, Note(24), {Glissando(2, -3)}), {Empty(), Empty(), Empty(), Empty()})),
                   ToneA,
                   {kC3, kC3, kC3 - 3, kC3 - 3, kC3 - 6}},
        FramesCase{"GlissandoWithoutDelayStandsStill",
                   Lines(Then(Line({}, Note(24), {Glissando(0, 5)}))),
                   ToneA,
                   {kC3, kC3, kC3, kC3}},
        // 3.7 takes a zero delay as one: the tone moves one step after the
        // first frame, and the delay of zero then stops it there.
        FramesCase{"GlissandoOn37WithoutDelayShiftsOnce",
                   WithVersion(Lines(Then(Line({}, Note(24), {Glissando(0, 5)}))), "ProTracker 3.7"),
                   ToneA,
                   {kC3, kC3 + 5, kC3 + 5, kC3 + 5}},
        // From C-3 up to C-4 in steps of 50 (the sign follows the
        // direction), then the target note itself.
        FramesCase{
            "PortamentoReachesTheNote",
            Lines({Note(24), Line({}, Note(36), {Portamento(1, -50)}), Empty(), Empty(), Empty(), Empty(),
                   Empty(), Empty(), Empty(), Empty()}),
            ToneA,
            {kC3, kC3, kC3 - 50, kC3 - 100, kC3 - 150, kC3 - 200, kC3 - 250, kC3 - 300, kC3 - 350, kC4}},
        FramesCase{"PortamentoDown",
                   Lines({Note(36), Line({}, Note(35), {Portamento(1, 10)}), Empty(), Empty(), Empty()}),
                   ToneA,
                   {kC4, kC4, kC4 + 10, kC4 + 20, 0x19B}},
        // 3.6 starts the slide from where a running glissando had taken
        // the tone; older versions start from the note.
        FramesCase{"PortamentoAfterGlissando36",
                   Lines({Line({}, Note(24), {Glissando(1, -10)}), Line({}, Note(36), {Portamento(1, 50)})}),
                   ToneA,
                   {kC3, kC3 - 10}},
        FramesCase{"PortamentoAfterGlissando35",
                   WithVersion(Lines({Line({}, Note(24), {Glissando(1, -10)}),
                                      Line({}, Note(36), {Portamento(1, 50)})}),
                               "ProTracker 3.5"),
                   ToneA,
                   {kC3, kC3}},
        FramesCase{"SampleOffsetStartsLater",
                   WithSample(Lines({Line({}, Note(24), {SampleOffset(2)}), Empty()}),
                              {0, {Loudness(15), Loudness(14), Loudness(13)}}),
                   AmplitudeA,
                   {13, 15}},
        FramesCase{"OrnamentOffsetStartsLater",
                   WithOrnament(Lines({Line(UseOrnament(1), Note(24), {OrnamentOffset(1)}), Empty()}),
                                {0, {0, 12, -12}}),
                   ToneA,
                   {kC4, kC2}},
        // Two frames on, one off, as long as the note lasts.
        FramesCase{
            "VibratoTogglesTheChannel",
            Lines(Then(Line({}, Note(24), {Vibrato(2, 1)}), {Empty(), Empty(), Empty(), Empty(), Empty()})),
            AmplitudeA,
            {15, 15, 0, 15, 15, 0}},
        FramesCase{"SpeedChangesTheDelay",
                   Lines({Line({}, Note(24), {Speed(3)}), Note(36)}),
                   ToneA,
                   {kC3, kC3, kC3, kC4, kC4, kC4}},
        // Parameters follow the note in reverse order of the commands.
        FramesCase{"TwoEffectsOnOneLine",
                   WithSample(Lines(Then(Line({}, Note(24), {Glissando(1, 4), SampleOffset(1)}), {Empty()})),
                              {0, {Loudness(15), Shifted(100, false)}}),
                   ToneA,
                   {kC3 + 100, kC3 + 4}}),
    [](const auto& info) { return info.param.name; });

// Positions play in order; the loop position is where a looping player
// would go back to; the noise base starts again at each position.
TEST(Pt3Positions, PlayOnceAndReportTheLoop) {
    Module module;
    module.delay = 2;
    module.positions = {0, 1, 0};
    module.loopPosition = 1;
    module.samples[1] = Sample{};
    module.patterns.push_back({Cat({NoiseBase(5), Note(24), Empty()}), ByteVector{0xD0, 0xD0}, {0xD0, 0xD0}});
    module.patterns.push_back(
        {Cat({Note(36), Empty(), Empty()}), ByteVector{0xD0, 0xD0, 0xD0}, {0xD0, 0xD0, 0xD0}});
    const auto result = tunes::ReadPt3(Write(module));
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_EQ(Column(tune.frames, ToneA),
              (std::vector<int>{kC3, kC3, kC3, kC3, kC4, kC4, kC4, kC4, kC4, kC4, kC3, kC3, kC3, kC3}));
    EXPECT_EQ(NoisePeriod(tune.frames[3]), 5);
    EXPECT_EQ(NoisePeriod(tune.frames[4]), 0);
    EXPECT_EQ(tune.loopFrame, 4u);
}

// The three channels land in their own registers.
TEST(Pt3Channels, EachChannelHasItsRegisters) {
    Module module;
    module.samples[1] = Sample{};
    module.patterns.push_back(
        {Cat({Volume(15), Note(24)}), Cat({Volume(8), Note(36)}), Cat({Volume(4), Note(12)})});
    const auto frames = Play(module);
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    EXPECT_EQ(f[0] | f[1] << 8, kC3);
    EXPECT_EQ(f[2] | f[3] << 8, kC4);
    EXPECT_EQ(f[4] | f[5] << 8, kC2);
    EXPECT_EQ(f[7], 0x38); // tones on, noises off
    EXPECT_EQ(f[8], 15);
    EXPECT_EQ(f[9], 8);
    EXPECT_EQ(f[10], 4);
}

} // namespace
