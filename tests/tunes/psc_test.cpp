#include "tests/support/module_test_support.h"
#include "tests/support/writers/psc_writer.h"
#include "tests/support/writers/pt3_writer.h"
#include "tunes/modules/psc_reader.h"
#include "tunes/read_tune.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>

// Pro Sound Creator modules: what the player makes of each pattern command,
// sample and ornament feature, worked out by hand from the format's rules
// (one 50 Hz frame per step, a line every `delay` frames, after the two
// silent frames the player starts with); what a module tells about itself;
// and damaged or hostile files, which end in an error or a cut, never a
// crash or a hang.
namespace {

using namespace psc_test;
using namespace module_test;
using module_test::PrintTo;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using tunes::Frame;

constexpr std::size_t kSilentStart = 2;

// Periods from the player's note table.
constexpr int kNote26 = 0x34F;
constexpr int kNote24 = 0x3B7;
constexpr int kNote38 = 0x1A8;

std::optional<tunes::ReadResult> Read(const ByteVector& bytes) {
    return tunes::ReadPsc(bytes);
}

// The frames after the player's silent start.
std::vector<Frame> Play(const Module& module) {
    const auto result = Read(Write(module));
    const auto frames = FramesIn(result);
    if (result && result->tune && frames.size() < kSilentStart) {
        ADD_FAILURE() << "no silent start";
        return {};
    }
    return {frames.begin() + kSilentStart, frames.end()};
}

std::string ErrorOf(const ByteVector& bytes) {
    return ErrorIn(Read(bytes));
}

// Channel A's lines, one line each, at full volume from the first; B and C
// wait.
Module Lines(std::vector<ByteVector> lines) {
    lines[0] = Cat({Volume(15), lines[0]});
    return OneChannel(lines);
}

// Channel B plays the lines; A and C wait.
Module LinesOnB(std::vector<ByteVector> lines) {
    Module module = Lines(std::move(lines));
    std::swap(module.patterns[0].channels[0], module.patterns[0].channels[1]);
    return module;
}

Sample OneLine(SampleLine line) {
    return Sample{{line}, 0, {}};
}

Module WithSample(Module module, Sample sample) {
    module.samples[0] = std::move(sample);
    return module;
}

Module WithOrnament(Module module, int number, Ornament ornament) {
    module.ornaments[number] = std::move(ornament);
    return module;
}

SampleLine Shifted(int shift) {
    SampleLine line;
    line.toneShift = shift;
    return line;
}
SampleLine Level(int level) {
    SampleLine line;
    line.level = level;
    return line;
}
SampleLine Stepping(int step) {
    SampleLine line;
    line.volumeStep = step;
    return line;
}
SampleLine Mixed(bool tone, bool noise) {
    SampleLine line;
    line.toneOn = tone;
    line.noiseOn = noise;
    return line;
}
SampleLine Noisy(int adding) {
    SampleLine line;
    line.noiseOn = true;
    line.adding = adding;
    return line;
}
SampleLine Enveloped(int adding) {
    SampleLine line;
    line.envelopeOn = true;
    line.adding = adding;
    return line;
}

Ornament Steps(std::vector<OrnamentLine> lines, std::optional<std::size_t> loop = 0,
               std::optional<std::size_t> loopEnd = {}) {
    return Ornament{std::move(lines), loop, loopEnd};
}

using FramesCase = module_test::FramesCase<Module>;

class PscFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(PscFrames, RegistersFollowTheFormatsRules) {
    const auto& c = GetParam();
    const auto frames = Play(c.module);
    ASSERT_GE(frames.size(), c.expected.size());
    EXPECT_THAT(Column(frames, c.value, c.expected.size()), ElementsAreArray(c.expected));
}

// A line that only waits.
const ByteVector kNext{};

INSTANTIATE_TEST_SUITE_P(
    Psc, PscFrames,
    ::testing::Values(
        // The sample's shift adds to a running total every frame.
        FramesCase{"ToneShiftAccumulates",
                   WithSample(Lines({Note(26), kNext, kNext, kNext}), OneLine(Shifted(1))),
                   ToneA,
                   {kNote26 + 1, kNote26 + 2, kNote26 + 3, kNote26 + 4}},
        // Ornament steps add to the note for good: +12 then -12 alternate.
        FramesCase{"OrnamentStepsAddUp",
                   WithOrnament(Lines({Cat({UseOrnament(1), Note(26)}), kNext, kNext, kNext}), 1,
                                Steps({{12, 0}, {-12, 0}})),
                   ToneA,
                   {kNote38, kNote26, kNote38, kNote26}},
        // Past the top, 80 + 12 = 92 wraps to 6; then 6 + 12 = 18.
        FramesCase{"OrnamentWrapsPastTheTop",
                   WithOrnament(Lines({Cat({UseOrnament(1), Note(80)}), kNext}), 1, Steps({{12, 0}})),
                   ToneA,
                   {0xA82, 0x541}},
        // Below the bottom, 5 - 12 wraps to 79; then 79 - 12 = 67.
        FramesCase{"OrnamentWrapsBelowTheBottom",
                   WithOrnament(Lines({Cat({UseOrnament(1), Note(5)}), kNext}), 1, Steps({{-12, 0}})),
                   ToneA,
                   {0x028, 0x050}},
        // Until a pattern names one, no ornament plays, not even number 0.
        FramesCase{"NoOrnamentUntilNamed",
                   WithOrnament(Lines({Note(26), Cat({UseOrnament(0), Note(26)})}), 0, Steps({{12, 0}})),
                   ToneA,
                   {kNote26, kNote38}},
        // Switched off, the ornament leaves the note where its steps took it.
        FramesCase{
            "OrnamentOffKeepsTheNote",
            WithOrnament(Lines({Cat({UseOrnament(1), Note(26)}), OrnamentOff(), kNext}), 1, Steps({{12, 0}})),
            ToneA,
            {kNote38, kNote38, kNote38}},
        // The loop of line 1 is left for line 2 (+5), which ends the
        // ornament.
        FramesCase{"BreakOrnamentLoop",
                   WithOrnament(Lines({Cat({UseOrnament(1), Note(26)}), BreakOrnamentLoop(), kNext, kNext}),
                                1, Steps({{0, 0}, {2, 0}, {5, 0}}, 1, 1)),
                   ToneA,
                   {kNote26, 0x2F3, 0x236, 0x236}},
        FramesCase{"SlideUp",
                   Lines({Cat({Note(26), SlideUp(3)}), kNext, kNext}),
                   ToneA,
                   {kNote26 + 3, kNote26 + 6, kNote26 + 9}},
        FramesCase{
            "SlideDown", Lines({Cat({Note(26), SlideDown(3)}), kNext}), ToneA, {kNote26 - 3, kNote26 - 6}},
        // From note 24's period towards note 26's, 64 at a time: the step
        // that passes the note still sounds, then the slide stops.
        FramesCase{"GlissandoStopsPastTheNote",
                   Lines({Note(24), Cat({Note(26), Glissando(0x40)}), kNext, kNext}),
                   ToneA,
                   {kNote24, kNote26 + 0x68 - 0x40, kNote26 + 0x68 - 0x80, kNote26}},
        FramesCase{"RestSilences", Lines({Note(26), Rest()}), AmplitudeA, {15, 0}},
        // Amplitude = (volume + 1) x level / 16.
        FramesCase{"VolumeEight", OneChannel({Cat({Volume(8), Note(26)})}), AmplitudeA, {8}},
        FramesCase{"VolumeOne", OneChannel({Cat({Volume(1), Note(26)})}), AmplitudeA, {1}},
        FramesCase{"VolumeTimesLevel",
                   WithSample(OneChannel({Cat({Volume(10), Note(26)})}), OneLine(Level(9))),
                   AmplitudeA,
                   {6}},
        FramesCase{"SampleRaisesVolume",
                   WithSample(OneChannel({Cat({Volume(13), Note(26)}), kNext, kNext}), OneLine(Stepping(1))),
                   AmplitudeA,
                   {14, 15, 15}},
        FramesCase{"SampleLowersVolume",
                   WithSample(OneChannel({Cat({Volume(2), Note(26)}), kNext, kNext}), OneLine(Stepping(-1))),
                   AmplitudeA,
                   {1, 0, 0}},
        FramesCase{"VolumeSlideUpEverySecondFrame",
                   OneChannel({Cat({Volume(10), Note(26), VolumeSlide(2)}), kNext, kNext, kNext}),
                   AmplitudeA,
                   {10, 11, 11, 12}},
        // 0x7F: down (bit 6), every -(0xFF as signed) = 1 frame.
        FramesCase{"VolumeSlideDownEveryFrame",
                   OneChannel({Cat({Volume(10), Note(26), VolumeSlide(0x7F)}), kNext, kNext}),
                   AmplitudeA,
                   {9, 8, 7}},
        FramesCase{"SampleEndsWithoutLoop",
                   WithSample(Lines({Note(26), kNext, kNext, kNext}), Sample{{Level(15), Level(15)}, {}, {}}),
                   AmplitudeA,
                   {15, 15, 0, 0}},
        FramesCase{"BreakSampleLoop",
                   WithSample(Lines({Note(26), BreakSampleLoop(), kNext, kNext}),
                              Sample{{Level(15), Level(8), Level(4)}, 1, 1}),
                   AmplitudeA,
                   {15, 8, 4, 0}},
        FramesCase{
            "SampleLoopHolds",
            WithSample(Lines({Note(26), kNext, kNext, kNext}), Sample{{Level(15), Level(8), Level(4)}, 1, 1}),
            AmplitudeA,
            {15, 8, 8, 8}},
        // B and C are silent and add nothing to the mixer.
        FramesCase{
            "MixerToneOffNoiseOn", WithSample(Lines({Note(26)}), OneLine(Mixed(false, true))), Mixer, {0x01}},
        FramesCase{
            "MixerToneOnNoiseOff", WithSample(Lines({Note(26)}), OneLine(Mixed(true, false))), Mixer, {0x08}},
        FramesCase{
            "MixerToneAndNoise", WithSample(Lines({Note(26)}), OneLine(Mixed(true, true))), Mixer, {0x00}},
        // The noise shift adds up every frame, in five bits.
        FramesCase{"NoiseShiftAccumulates",
                   WithSample(Lines({Note(26), kNext, kNext, kNext, kNext, kNext, kNext}), OneLine(Noisy(5))),
                   NoisePeriod,
                   {5, 10, 15, 20, 25, 30, 3}},
        // Channel B's noise base adds to every channel's noise each line.
        FramesCase{"NoiseBaseEveryLine",
                   WithSample(LinesOnB({Cat({NoiseBase(4), Note(26)}), kNext, kNext}), OneLine(Noisy(0))),
                   NoisePeriod,
                   {4, 8, 12}},
        FramesCase{
            "EnvelopeShapeWrittenOnce",
            WithSample(LinesOnB({Cat({Envelope(0x0C, 0x1234), FullVolumeWithEnvelope(), Note(26)}), kNext}),
                       OneLine(Enveloped(0))),
            ShapeWritten,
            {0x0C, 0xFF}},
        FramesCase{"EnvelopePeriod",
                   WithSample(LinesOnB({Cat({Envelope(0x0C, 0x1234), FullVolumeWithEnvelope(), Note(26)})}),
                              OneLine(Enveloped(0))),
                   EnvelopePeriod,
                   {0x1234}},
        FramesCase{"EnvelopeInTheAmplitude",
                   WithSample(LinesOnB({Cat({Envelope(0x0C, 0x1234), FullVolumeWithEnvelope(), Note(26)})}),
                              OneLine(Enveloped(0))),
                   AmplitudeB,
                   {0x1F}},
        // With the envelope sounding and noise off, the sample's shift moves
        // the envelope period, for good.
        FramesCase{"SampleShiftsTheEnvelope",
                   WithSample(LinesOnB({Cat({Envelope(0x08, 0x100), FullVolumeWithEnvelope(), Note(26)}),
                                        kNext, kNext}),
                              OneLine(Enveloped(2))),
                   EnvelopePeriod,
                   {0x102, 0x104, 0x106}},
        // Channel A skips the envelope command's first parameter only and
        // writes no shape.
        FramesCase{"EnvelopeIgnoredOnA",
                   Lines({Cat({ByteVector{0x7A, 0x0E}, Note(26)}), kNext}),
                   ShapeWritten,
                   {0xFF, 0xFF}},
        FramesCase{"EnvelopeIgnoredOnAKeepsThePeriod",
                   Lines({Cat({ByteVector{0x7A, 0x0E}, Note(26)})}),
                   EnvelopePeriod,
                   {0}}),
    [](const auto& info) { return info.param.name; });

struct NoteCase {
    const char* name;
    int note;
    int period;
};

class PscNoteTable : public ::testing::TestWithParam<NoteCase> {};

TEST_P(PscNoteTable, NoteGivesItsPeriod) {
    const auto frames = Play(Lines({Note(GetParam().note)}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToneA(frames[0]), GetParam().period);
}

// 0x56 is a note command past the table's 86 notes: as a step past the top
// would, it wraps round to the lowest.
INSTANTIATE_TEST_SUITE_P(Psc, PscNoteTable,
                         ::testing::ValuesIn(std::vector<NoteCase>{
                             {"Lowest", 0, 0xEDC},
                             {"Third", 2, 0xD3E},
                             {"Middle", 26, 0x34F},
                             {"Upper", 47, 0x0FC},
                             {"Top", 85, 0x01C},
                             {"PastTheTable", 0x56, 0xEDC},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(PscPlayer, StartsWithTwoSilentFrames) {
    const auto result = Read(Write(Lines({Note(26)})));
    ASSERT_TRUE(HasTune(result));
    Frame silence{};
    silence[13] = tunes::kNoEnvelopeWrite;
    const auto& frames = result->tune->frames;
    ASSERT_EQ(frames.size(), kSilentStart + 1);
    EXPECT_EQ(frames[0], silence);
    EXPECT_EQ(frames[1], silence);
    EXPECT_NE(frames[2], silence);
}

// Every line plays for the delay, which a speed command changes from its
// own line on; the tune ends in the step that reads the last position's
// last line, where the player turns back to the loop.
TEST(PscPlayer, LengthFollowsLinesDelayAndSpeed) {
    const auto busy = Read(Write(BusyModule(10, 20)));
    ASSERT_TRUE(HasTune(busy));
    EXPECT_EQ(busy->tune->frames.size(), kSilentStart + (10u * 20u - 1) * 3u + 1);
    EXPECT_THAT(busy->tune->warnings, IsEmpty());

    const auto faster = Play(WithDelay(Lines({Cat({Note(26), Speed(3)}), kNext}), 5));
    EXPECT_EQ(faster.size(), 3u + 1u);
}

// Versions before 1.04 keep sample and ornament pointers as file offsets;
// the same music plays the same.
TEST(PscPlayer, OldPointerLayoutPlaysTheSame) {
    Module module = WithOrnament(Lines({Cat({UseOrnament(1), UseSample(1), Note(26)}), kNext, kNext}), 1,
                                 Steps({{12, 0}, {-12, 0}}));
    module.samples[1] = Sample{{Shifted(3), Level(9)}, 0, {}};
    const auto newer = Play(module);
    module.version = "1.03";
    const auto older = Play(module);
    ASSERT_EQ(newer.size(), 3u);
    EXPECT_EQ(older, newer);
}

struct FactsCase {
    const char* name;
    std::string version;
    std::string versionDetail;
};

class PscFacts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(PscFacts, HeaderFactsAreDetails) {
    Module module = Lines({Note(26), kNext});
    module.version = GetParam().version;
    module.title = " Rainy Night";
    module.author = "The Writer";
    module.patterns.push_back(module.patterns[0]);
    module.positions = {0, 1};
    module.loopPosition = 1;
    const auto result = tunes::ReadKnownTune(Write(module));
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_EQ(tune.format, "Pro Sound Creator");
    EXPECT_EQ(tune.title, "Rainy Night");
    EXPECT_EQ(tune.author, "The Writer");
    EXPECT_THAT(tune.details, Contains(Pair("version", GetParam().versionDetail)));
    EXPECT_THAT(tune.details, Contains(Pair("positions", "2")));
    EXPECT_THAT(tune.details, Contains(Pair("loop position", "1")));
    EXPECT_EQ(tune.loopFrame, kSilentStart + 2);
    EXPECT_EQ(tune.frames.size(), kSilentStart + 4);
    EXPECT_THAT(tune.warnings, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Psc, PscFacts,
                         ::testing::ValuesIn(std::vector<FactsCase>{
                             {"Newest", "1.07", "1.07"},
                             {"Old", "1.00", "1.00"},
                             {"Unreadable", "1.x7", "not given, played as 1.04 or later"},
                             {"UnreadableOld", "1.x2", "not given, played as 1.00 to 1.03"},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(PscHeader, TitleWithoutAuthorTakesTheWholeField) {
    ByteVector bytes = Write(Lines({Note(26)}));
    PutTextAt(bytes, 25, "A LONG TITLE THAT RUNS ON AND ON", 44);
    const auto result = Read(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->title, "A LONG TITLE THAT RUNS ON AND ON");
    EXPECT_EQ(result->tune->author, "");
}

ByteVector Text(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(PscRecognition, OtherBytesAreNotAModule) {
    std::mt19937 random(7);
    ByteVector noise(4000);
    for (auto& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    const ByteVector pt3 = pt3_test::Write(pt3_test::OneChannel({pt3_test::Note(24)}));
    for (const ByteVector& bytes :
         {ByteVector{}, Text("PSC"), Text("PSC V2.00 COMPILATION OF "), Text("YM5!LeOnArD!"),
          Text("Vortex Tracker II 1.0 module: "), Text("Vgm "), Text("PSG\x1a"), Text("ay\x01\x02"), noise,
          pt3, Text("This is a text file about PSC V1.07 modules.\n")}) {
        EXPECT_FALSE(Read(bytes).has_value()) << bytes.size();
    }
    const auto known = tunes::ReadKnownTune(pt3);
    ASSERT_TRUE(HasTune(known));
    EXPECT_EQ(known->tune->format, "ProTracker 3");
}

TEST(PscRecognition, OwnModulesAreTaken) {
    for (const Module& module : {Lines({Note(26)}), BusyModule(3, 8)}) {
        const auto result = tunes::ReadKnownTune(Write(module));
        ASSERT_TRUE(HasTune(result));
        EXPECT_EQ(result->tune->format, "Pro Sound Creator");
    }
}

ByteVector WithWord(ByteVector bytes, std::size_t at, std::size_t value) {
    PutWordAt(bytes, at, value);
    return bytes;
}

std::size_t WordAt(const ByteVector& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8;
}

class PscDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PscDamage, IsAnErrorInPlainWords) {
    EXPECT_THAT(ErrorOf(GetParam().bytes), HasSubstr(GetParam().error));
}

ByteVector Simple() {
    return Write(Lines({Note(26), kNext}));
}

ByteVector NoPositions() {
    Module module = Lines({Note(26)});
    module.positions.clear();
    return Write(module);
}

ByteVector ListCutShort() {
    ByteVector bytes = Simple();
    bytes.resize(bytes.size() - 6);
    return bytes;
}

// Channel A's pattern is a run of commands that never ends its line before
// the file does.
ByteVector EndlessLine() {
    ByteVector bytes = Simple();
    const std::size_t list = WordAt(bytes, 71);
    PutWordAt(bytes, list + 2, bytes.size());
    bytes.insert(bytes.end(), 5000, 0x7D);
    return bytes;
}

// A line of ornament commands for channel A; the pointer of the ornament it
// names is bent.
ByteVector OrnamentPointerOutside() {
    Module module = Lines({Cat({UseOrnament(1), Note(26)})});
    module.ornaments[1] = Ornament{};
    ByteVector bytes = Write(module);
    const std::size_t table = WordAt(bytes, 74);
    return WithWord(bytes, table + 2, 0xF000);
}

ByteVector HeaderOnly() {
    ByteVector bytes = Simple();
    bytes.resize(60);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Psc, PscDamage,
    ::testing::Values(
        DamageCase{"EmptyPositionList", NoPositions(), "position list is empty"},
        DamageCase{"PositionListCutShort", ListCutShort(), "position list runs past the end"},
        DamageCase{"PatternNeverEnds", EndlessLine(), "runs past the end of the file"},
        DamageCase{"SampleOutsideTheFile", WithWord(Simple(), kSampleTable, 0xF000),
                   "a sample lies outside the file"},
        DamageCase{"OrnamentOutsideTheFile", OrnamentPointerOutside(), "an ornament lies outside the file"},
        DamageCase{"OrnamentTableOutsideTheFile", WithWord(Simple(), 74, 0xFFF0),
                   "ornament table lies outside the file"},
        DamageCase{"PositionListOutsideTheFile", WithWord(Simple(), 71, 0x7FFF),
                   "position list runs past the end"},
        DamageCase{"EndsInsideTheHeader", HeaderOnly(), "cut short in its header"},
        DamageCase{"SignatureOnly", Text("PSC V1.07 COMPILATION OF "), "cut short in its header"}),
    [](const auto& info) { return info.param.name; });

// A sample the module never plays may point anywhere.
TEST(PscFaults, UnplayedSamplePointerIsNoError) {
    Module module = Lines({Note(26)});
    module.samples[3] = Sample{};
    ByteVector bytes = Write(module);
    PutWordAt(bytes, kSampleTable + 3 * 2, 0xFFFF);
    const auto result = Read(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_THAT(result->tune->warnings, IsEmpty());
}

// The sample starts in the file's last bytes: what lies past the end plays
// as zeros (a silent line that loops on itself), with one warning.
TEST(PscFaults, SamplePartlyPastTheEndPlaysZeros) {
    const ByteVector good = Write(Lines({Note(26), kNext, kNext}));
    const ByteVector bytes = WithWord(good, kSampleTable, good.size() - 3 - kSampleTable);
    const auto result = Read(bytes);
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    ASSERT_EQ(tune.frames.size(), kSilentStart + 3);
    EXPECT_THAT(tune.warnings, ElementsAreArray({HasSubstr("partly past the end of the file")}));
    for (std::size_t f = kSilentStart; f < tune.frames.size(); ++f) {
        EXPECT_EQ(AmplitudeA(tune.frames[f]), 0) << f;
    }
}

// Cut anywhere, the module is an error or a tune.
TEST(PscFaults, TruncatedAtEveryOffsetNeverCrashes) {
    const ByteVector whole = Write(BusyModule(2, 6));
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const ByteVector cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const auto result = Read(cut);
        if (size < 7) {
            EXPECT_FALSE(result.has_value()) << size;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << size;
        EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
    }
}

// Patterns that point into the header or at one another's middles play
// what they point at and end with the position list.
TEST(PscFaults, PatternPointersAnywhereEndWithThePositionList) {
    Module module = Lines({Note(26), kNext});
    module.positions.assign(200, 0);
    const ByteVector good = Write(module);
    const std::size_t list = WordAt(good, 71);
    for (const std::size_t target : {std::size_t{0}, std::size_t{30}, std::size_t{kSampleTable}, list}) {
        ByteVector bytes = good;
        for (std::size_t entry = 0; entry < 200; ++entry) {
            for (std::size_t c = 0; c < 3; ++c) {
                PutWordAt(bytes, list + entry * 8 + 2 + c * 2, target);
            }
        }
        const auto result = Read(bytes);
        ASSERT_TRUE(result.has_value());
        if (result->tune) {
            EXPECT_LE(result->tune->frames.size(), tunes::kMaxFrames);
        } else {
            EXPECT_THAT(result->error, Not(IsEmpty()));
        }
    }
}

// 256 frames a line (delay 0) and 256 lines a position (lines 0) would play
// for more than two hours: the tune is cut there.
TEST(PscFaults, EndlessTuneIsCutAtTwoHours) {
    Module module;
    module.delay = 0;
    module.samples[0] = Sample{};
    Pattern pattern;
    pattern.lines = 0;
    for (auto& channel : pattern.channels) {
        channel = Cat({Wait(64), Wait(64), Wait(64), Wait(64)});
    }
    module.patterns.push_back(pattern);
    module.positions.assign(6, 0);
    const auto result = Read(Write(module));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->frames.size(), tunes::kMaxFrames);
    EXPECT_THAT(result->tune->warnings, Contains(HasSubstr("two hours")));
}

} // namespace
