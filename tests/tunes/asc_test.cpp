#include "tests/support/module_test_support.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/asc_writer.h"
#include "tests/support/writers/pt3_writer.h"
#include "tunes/modules/asc_reader.h"
#include "tunes/read_tune.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>

// What the tracker's player makes of each pattern command, sample and
// ornament feature, worked out by hand from the format's rules: one 50 Hz
// frame per step, a line every `delay` frames, slides applied after the
// frame that starts them.
namespace {

using namespace asc_test;
using namespace module_test;
using module_test::PrintTo;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tunes::Frame;

// Periods from the player's table.
constexpr int kC1 = 0xEDC; // note 0
constexpr int kCs1 = 0xE07;
constexpr int kC2 = 0x76E; // note 12
constexpr int kC3 = 0x3B7; // note 24

std::vector<Frame> Play(const Module& module) {
    return FramesIn(tunes::ReadAsc(Write(module)));
}

// Channel A's lines after it has chosen sample 1 and volume 15; B and C
// hold one long empty line.
Module Lines(std::vector<ByteVector> lines) {
    Module module = OneChannel(std::move(lines));
    for (std::size_t c = 1; c < 3; ++c) {
        module.patterns[0][c] = Cat({Skip(63), Empty()});
    }
    return module;
}

SampleLine Level(int level) {
    SampleLine line;
    line.level = level;
    return line;
}

struct NoteCase {
    const char* name;
    int note;
    int period;
};

class AscNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(AscNotes, NoteGivesThePeriodOfTheTable) {
    const auto frames = Play(Lines({Note(GetParam().note)}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToneA(frames[0]), GetParam().period);
}

INSTANTIATE_TEST_SUITE_P(Asc, AscNotes,
                         ::testing::ValuesIn(std::vector<NoteCase>{
                             {"Lowest", 0, kC1},
                             {"Second", 1, kCs1},
                             {"Octave", 12, kC2},
                             {"Middle", 45, 0x11B},
                             {"Highest", 0x55, 0x01C},
                         }),
                         [](const auto& info) { return info.param.name; });

struct LevelCase {
    const char* name;
    int level;
    int volume;
    int amplitude; // level x (volume + 1) / 16, rounded down
};

class AscLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AscLevels, VolumeScalesTheSampleLevel) {
    const auto& c = GetParam();
    const auto frames =
        Play(WithSample(Lines({Cat({Volume(c.volume), Note(0)})}), Sample{{Level(c.level)}, 0}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(AmplitudeA(frames[0]), c.amplitude);
}

INSTANTIATE_TEST_SUITE_P(Asc, AscLevels,
                         ::testing::ValuesIn(std::vector<LevelCase>{
                             {"Full", 15, 15, 15},
                             {"HalfVolume", 15, 8, 8},
                             {"QuietSample", 7, 15, 7},
                             {"LowestVolume", 10, 1, 1},
                             {"RoundsDown", 1, 7, 0},
                         }),
                         [](const auto& info) { return info.param.name; });

// A module, one register column and what its first frames must hold.
struct PlayCase {
    const char* name;
    std::function<Module()> module;
    int (*column)(const Frame&);
    std::vector<int> expected;
};

class AscPlay : public ::testing::TestWithParam<PlayCase> {};

TEST_P(AscPlay, RegistersFollowTheRules) {
    const auto& c = GetParam();
    const auto frames = Play(c.module());
    EXPECT_THAT(Column(frames, c.column, c.expected.size()), ElementsAreArray(c.expected));
}

std::vector<ByteVector> Held(ByteVector first, int extraLines) {
    std::vector<ByteVector> lines{std::move(first)};
    for (int i = 0; i < extraLines; ++i) {
        lines.push_back(Empty());
    }
    return lines;
}

SampleLine Shifted(int shift) {
    SampleLine line;
    line.toneShift = shift;
    return line;
}

SampleLine Commanded(int level, LineCommand command) {
    SampleLine line = Level(level);
    line.command = command;
    return line;
}

SampleLine Noisy(int adding) {
    SampleLine line;
    line.noiseOn = true;
    line.adding = adding;
    return line;
}

SampleLine EnvelopeLine(int adding) {
    SampleLine line;
    line.command = LineCommand::kEnvelope;
    line.adding = adding;
    return line;
}

const PlayCase kSampleCases[] = {
    {"ToneShiftsAddUp",
     [] {
         return WithSample(Lines(Held(Note(12), 3)), Sample{{Shifted(1)}, 0});
     },
     ToneA,
     {kC2 + 1, kC2 + 2, kC2 + 3, kC2 + 4}},
    {"SampleLoops",
     [] {
         return WithSample(Lines(Held(Note(0), 5)), Sample{{Level(15), Level(14), Level(13)}, 1});
     },
     AmplitudeA,
     {15, 14, 13, 14, 13, 14}},
    {"SampleWithoutLoopEnds",
     [] {
         return WithSample(Lines(Held(Note(0), 3)), Sample{{Level(15), Level(14)}, std::nullopt});
     },
     AmplitudeA,
     {15, 14, 0, 0}},
    {"ReleaseEndsTheLoop",
     [] {
         return WithSample(Lines({Note(0), Empty(), Release(), Empty(), Empty()}),
                           Sample{{Level(15), Level(14), Level(13)}, 1, true});
     },
     AmplitudeA,
     {15, 14, 13, 0, 0}},
    {"WithoutReleaseTheLoopGoesOn",
     [] {
         return WithSample(Lines(Held(Note(0), 4)), Sample{{Level(15), Level(14), Level(13)}, 1, true});
     },
     AmplitudeA,
     {15, 14, 13, 14, 13}},
    {"LevelStepsDownEachLine",
     [] {
         return WithSample(Lines(Held(Note(0), 3)), Sample{{Commanded(15, LineCommand::kLevelDown)}, 0});
     },
     AmplitudeA,
     {14, 13, 12, 11}},
    {"LevelStepsStopAtTheTop",
     [] {
         return WithSample(Lines(Held(Note(0), 2)), Sample{{Commanded(14, LineCommand::kLevelUp)}, 0});
     },
     AmplitudeA,
     {15, 15, 15}},
    {"NoiseAddsUpFromTheNoiseCommand",
     [] {
         return WithSample(Lines(Held(Cat({Noise(5), Note(0)}), 3)), Sample{{Noisy(3)}, 0});
     },
     NoisePeriod,
     {8, 11, 14, 17}},
    {"NoiseOnToneOnClearsBothMixerBits",
     [] {
         return WithSample(Lines(Held(Note(0), 1)), Sample{{Noisy(0)}, 0});
     },
     Mixer,
     {0x00, 0x00}},
    {"SilencedChannelKeepsItsMixerBits",
     [] {
         SampleLine line = Noisy(0);
         line.toneOn = false;
         return WithSample(Lines({Note(0), Rest(), Empty()}), Sample{{line}, 0});
     },
     Mixer,
     {0x01, 0x01, 0x01}},
    {"RestSilences",
     [] {
         return Lines({Note(0), Rest(), Empty()});
     },
     AmplitudeA,
     {15, 0, 0}},
    {"EnvelopeLineSetsTheEnvelopeBit",
     [] {
         return WithSample(Lines(Held(Cat({EnvelopeOn(), NoteWithEnvelope(0, 0x40)}), 1)),
                           Sample{{EnvelopeLine(0)}, 0});
     },
     AmplitudeA,
     {0x1F, 0x1F}},
    {"EnvelopeLineNeedsTheChannelsEnvelope",
     [] {
         return WithSample(Lines(Held(Note(0), 1)), Sample{{EnvelopeLine(0)}, 0});
     },
     AmplitudeA,
     {15, 15}},
    {"EnvelopeLineAddsToTheEnvelopePeriod",
     [] {
         return WithSample(Lines(Held(Cat({EnvelopeOn(), NoteWithEnvelope(0, 0x40)}), 2)),
                           Sample{{EnvelopeLine(2)}, 0});
     },
     EnvelopeLow,
     {0x42, 0x44, 0x46}},
    {"ShapeIsWrittenOnceOnItsLine",
     [] {
         return Lines(Held(Cat({Shape(12), Note(0)}), 2));
     },
     ShapeWritten,
     {12, tunes::kNoEnvelopeWrite, tunes::kNoEnvelopeWrite}},
};

INSTANTIATE_TEST_SUITE_P(Samples, AscPlay, ::testing::ValuesIn(kSampleCases),
                         [](const auto& info) { return info.param.name; });

const PlayCase kOrnamentCases[] = {
    {"StepsAddUp",
     [] {
         return WithOrnament(Lines(Held(Cat({UseOrnament(1), Note(12)}), 4)),
                             Ornament{{{0, 0}, {12, 0}, {-12, 0}}, 1});
     },
     ToneA,
     {kC2, kC3, kC2, kC3, kC2}},
    {"NoteAboveTheTableStaysAtTheTop",
     [] {
         return WithOrnament(Lines({Cat({UseOrnament(1), Note(0x50)})}), Ornament{{{20, 0}}, 0});
     },
     ToneA,
     {0x01C}},
    {"NoteBelowTheTableStaysAtTheBottom",
     [] {
         return WithOrnament(Lines({Cat({UseOrnament(1), Note(2)})}), Ornament{{{-5, 0}}, 0});
     },
     ToneA,
     {kC1}},
    {"KeptOrnamentGoesOnUnderANewNote",
     [] {
         return WithOrnament(Lines({Cat({UseOrnament(1), Note(0)}), Cat({KeepOrnament(), Note(0)})}),
                             Ornament{{{1, 0}}, 0});
     },
     ToneA,
     {kCs1, 0xD3E}},
    {"NoiseStepsWrapInFiveBits",
     [] {
         return WithOrnament(
             WithSample(Lines(Held(Cat({UseOrnament(1), Noise(5), Note(0)}), 2)), Sample{{Noisy(0)}, 0}),
             Ornament{{{0, -2}}, 0});
     },
     NoisePeriod,
     {3, 1, 31}},
};

INSTANTIATE_TEST_SUITE_P(Ornaments, AscPlay, ::testing::ValuesIn(kOrnamentCases),
                         [](const auto& info) { return info.param.name; });

const PlayCase kCommandCases[] = {
    {"GlideUpHoldsUntilTheNextLine",
     [] {
         return Lines({Cat({Skip(3), GlideUp(2), Note(12)}), Cat({Skip(0), Empty()}), Empty()});
     },
     ToneA,
     {kC2, kC2 + 2, kC2 + 4, kC2 + 6, kC2 + 8, kC2 + 8}},
    {"GlideDown",
     [] {
         return Lines({Cat({Skip(3), GlideDown(2), Note(12)}), Cat({Skip(0), Empty()})});
     },
     ToneA,
     {kC2, kC2 - 2, kC2 - 4, kC2 - 6, kC2 - 8}},
    // 16 x (0xEDC - 0x76E) = 30432 over 4 steps of 7608; sixteenths are dropped.
    {"SlideDownInPitch",
     [] {
         return Lines({Note(0), Cat({Skip(9), SlideTo(4), Note(12)}), Cat({Skip(0), Empty()})});
     },
     ToneA,
     {kC1, kC1, kC2 + 1426, kC2 + 951, kC2 + 475, kC2, kC2}},
    // The negative slide drops its sixteenths toward zero too.
    {"SlideUpInPitch",
     [] {
         return Lines({Note(12), Cat({Skip(9), SlideTo(4), Note(0)}), Cat({Skip(0), Empty()})});
     },
     ToneA,
     {kC2, kC2, kC1 - 1426, kC1 - 951, kC1 - 475, kC1, kC1}},
    {"SlideOverNoStepsJumps",
     [] {
         return Lines({Note(0), Cat({Skip(2), SlideTo(0), Note(12)}), Cat({Skip(0), Empty()})});
     },
     ToneA,
     {kC1, kC2, kC2}},
    // 16 x (0xEDC - 0xE07) = 3408 over 2 steps of 1704, with the sample going on.
    {"SlideOnKeepsTheSample",
     [] {
         return WithSample(Lines({Note(0), Cat({Skip(3), SlideOnFrom(2), Note(1)}), Cat({Skip(0), Empty()})}),
                           Sample{{Level(15), Level(14), Level(13), Level(12), Level(11)}, 4});
     },
     AmplitudeA,
     {15, 14, 13, 12, 11}},
    {"SlideOnTone",
     [] {
         return Lines({Note(0), Cat({Skip(3), SlideOnFrom(2), Note(1)}), Cat({Skip(0), Empty()})});
     },
     ToneA,
     {kC1, kC1, kCs1 + 106, kCs1, kCs1}},
    {"KeptSampleGoesOnUnderANewNote",
     [] {
         return WithSample(Lines({Note(0), Cat({KeepSample(), Note(12)}), Empty()}),
                           Sample{{Level(15), Level(14), Level(13)}, 2});
     },
     AmplitudeA,
     {15, 14, 13}},
    {"SpeedChangesFromTheNextLine",
     [] {
         return Lines({Note(0), Cat({Speed(3), Note(12)}), Note(24)});
     },
     ToneA,
     {kC1, kC2, kC2, kC2, kC3}},
    {"SkipHoldsLines",
     [] {
         return Lines({Cat({Skip(2), Note(0)}), Cat({Skip(0), Note(12)})});
     },
     ToneA,
     {kC1, kC1, kC1, kC2}},
    // Up one step every second frame, counted from the frame after the line.
    {"LevelSlideUp",
     [] {
         return WithSample(
             Lines({Cat({Skip(5), LevelSlide(2, false), Note(0)}), Cat({Skip(0), Empty()}), Empty()}),
             Sample{{Level(10)}, 0});
     },
     AmplitudeA,
     {10, 11, 11, 12, 12, 13, 13, 13}},
};

INSTANTIATE_TEST_SUITE_P(Commands, AscPlay, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return info.param.name; });

// Down steps count 32 - n frames: a step of 2 comes every 30 frames.
TEST(AscCommands, LevelSlideDownUsesTheComplementPeriod) {
    const auto frames =
        Play(WithSample(Lines({Cat({Skip(40), LevelSlide(2, true), Note(0)}), Cat({Skip(0), Empty()})}),
                        Sample{{Level(10)}, 0}));
    ASSERT_GE(frames.size(), 31u);
    EXPECT_EQ(AmplitudeA(frames[28]), 10);
    EXPECT_EQ(AmplitudeA(frames[29]), 9);
    EXPECT_EQ(AmplitudeA(frames[30]), 9);
}

Module TwoPatterns() {
    Module module = Lines({Note(0), Note(1)});
    Pattern second;
    second[0] = Cat({UseSample(1), Volume(15), Note(12)});
    second[1] = second[2] = Cat({Skip(63), Empty()});
    module.patterns.push_back(second);
    module.positions = {0, 1, 0};
    module.loopPosition = 1;
    return module;
}

TEST(AscPositions, PlayOnceThroughTheListWithTheLoopFrame) {
    const auto result = tunes::ReadAsc(Write(TwoPatterns()));
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_THAT(Column(tune.frames, ToneA, 10), ElementsAreArray({kC1, kCs1, kC2, kC1, kCs1}));
    EXPECT_EQ(tune.loopFrame, 2u);
    EXPECT_THAT(tune.details, Contains(std::pair<std::string, std::string>("positions", "3")));
    EXPECT_THAT(tune.details, Contains(std::pair<std::string, std::string>("loop position", "1")));
    EXPECT_THAT(tune.warnings, IsEmpty());
}

// The song ends one row after the last of its channels' last lines has
// started, whatever rows those lines asked to hold.
TEST(AscPositions, SongEndsOneRowAfterItsLastLine) {
    Module module = Lines({Cat({Skip(3), Note(0)})});
    module.patterns[0][1] = Cat({Skip(1), Empty(), Empty()});
    module.patterns[0][2] = Cat({Skip(3), Empty()});
    EXPECT_EQ(Play(module).size(), 3u);
}

int ToneB(const Frame& f) {
    return f[ay::kToneFineB] | f[ay::kToneCoarseB] << 8;
}

// Channel A holds note 0 for four rows while B and C have nothing more to
// read after the first: the next position's first line comes when A's rows
// are over.
Module HeldIntoTheNextPosition() {
    Module module;
    Pattern first;
    first[0] = Cat({UseSample(1), Volume(15), Skip(3), Note(0)});
    first[1] = first[2] = Cat({Skip(3), Empty()});
    Pattern second;
    second[0] = Note(12);
    second[1] = second[2] = Empty();
    module.patterns = {first, second};
    module.positions = {0, 1};
    module.samples[1] = Sample{};
    return module;
}

// Channel A's pattern is one line long, B's two.
Module ChannelAEndsFirst() {
    Module module;
    Pattern first;
    first[0] = Cat({UseSample(1), Volume(15), Note(0)});
    first[1] = Cat({UseSample(1), Volume(15), Note(1), Note(2)});
    first[2] = Cat({Empty(), Empty()});
    Pattern second;
    second[0] = Note(12);
    second[1] = Note(24);
    second[2] = Empty();
    module.patterns = {first, second};
    module.positions = {0, 1};
    module.samples[1] = Sample{};
    return module;
}

Module LastPatternWithLinesLeftInB() {
    Module module = Lines({Note(0)});
    module.patterns[0][1] = Cat({Empty(), Empty(), Empty()});
    return module;
}

struct PatternEndCase {
    const char* name;
    std::function<Module()> module;
    std::vector<int> toneA; // every frame's
    std::vector<int> toneB;
};

class AscPatternEnds : public ::testing::TestWithParam<PatternEndCase> {};

TEST_P(AscPatternEnds, NextPositionAndSongEnd) {
    const auto& c = GetParam();
    const auto frames = Play(c.module());
    EXPECT_THAT(Column(frames, ToneA), ElementsAreArray(c.toneA));
    if (!c.toneB.empty()) {
        EXPECT_THAT(Column(frames, ToneB), ElementsAreArray(c.toneB));
    }
}

// Once every channel stands on its end mark the pattern is over, but the
// counts of rows still to hold are kept. A running out of rows on its end
// mark also ends the pattern: B's second line is never played, and in the
// last position the song ends there.
INSTANTIATE_TEST_SUITE_P(
    Asc, AscPatternEnds,
    ::testing::ValuesIn(std::vector<PatternEndCase>{
        {"HeldNotesRunOnIntoTheNextPosition", HeldIntoTheNextPosition, {kC1, kC1, kC1, kC1, kC2}, {}},
        {"ChannelAEndingCutsTheOthers", ChannelAEndsFirst, {kC1, kC2}, {kCs1, kC3}},
        {"LastPositionEndsWithChannelA", LastPatternWithLinesLeftInB, {kC1}, {}},
    }),
    [](const auto& info) { return info.param.name; });

// The loop goes to the row where the loop position was entered, while A
// still held its note: from there to the end every position lasts as long
// as when the player comes round again.
TEST(AscPositions, LoopFrameIsWhereTheLoopPositionIsEntered) {
    Module module = HeldIntoTheNextPosition();
    module.loopPosition = 1;
    const auto result = tunes::ReadAsc(Write(module));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->loopFrame, 1u);
}

TEST(AscPositions, NoiseCommandLastsUntilThePatternChanges) {
    Module module = WithSample(TwoPatterns(), Sample{{Noisy(0)}, 0});
    module.patterns[0][0] = Cat({UseSample(1), Volume(15), Noise(7), Note(0), Note(0)});
    EXPECT_THAT(Column(Play(module), NoisePeriod, 3), ElementsAreArray({7, 7, 0}));
}

struct FactsCase {
    const char* name;
    int version;
    std::string title;
    std::string author;
    std::string version_detail;
};

class AscFacts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(AscFacts, HeaderFactsAndTheSameMusic) {
    const auto& c = GetParam();
    Module module = TwoPatterns();
    module.version = c.version;
    module.title = c.title;
    module.author = c.author;
    if (c.version == 0) {
        module.loopPosition = 0;
    }
    const auto result = tunes::ReadAsc(Write(module));
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_EQ(tune.format, "ASC Sound Master");
    EXPECT_EQ(tune.title, c.title);
    EXPECT_EQ(tune.author, c.author);
    EXPECT_THAT(tune.details, Contains(std::pair<std::string, std::string>("version", c.version_detail)));
    EXPECT_THAT(Column(tune.frames, ToneA, 10), ElementsAreArray({kC1, kCs1, kC2, kC1, kCs1}));
}

INSTANTIATE_TEST_SUITE_P(Asc, AscFacts,
                         ::testing::Values(FactsCase{"Version1", 1, "", "", "1"},
                                           FactsCase{"Version0", 0, "", "", "0 (no loop position)"},
                                           FactsCase{"Named", 1, "Night tune", "Pyxton", "1"},
                                           FactsCase{"NamedVersion0", 0, "Night tune", "Pyxton",
                                                     "0 (no loop position)"}),
                         [](const auto& info) { return info.param.name; });

TEST(AscRecognition, ReadTuneTakesItsModules) {
    const auto result = tunes::ReadTune(Write(TwoPatterns()));
    ASSERT_TRUE(result.tune) << result.error;
    EXPECT_EQ(result.tune->format, "ASC Sound Master");
}

TEST(AscRecognition, OtherBytesAreNotAModule) {
    std::vector<ByteVector> others;
    for (const std::string& text :
         {std::string(), std::string("ASM COMPILATION OF a tune BY someone"), std::string(300, '\0'),
          std::string(300, ' '), std::string(4000, '\xFF')}) {
        others.emplace_back(text.begin(), text.end());
    }
    const auto frames = tune_test::ReferenceFrames(100);
    others.push_back(tune_test::WriteYm(frames));
    others.push_back(tune_test::WritePsg(frames));
    others.push_back(tune_test::WriteVgm(frames));
    others.push_back(tune_test::WriteVtx(ByteVector(100, 0)));
    others.push_back(pt3_test::Write(pt3_test::BusyModule(4, 8)));
    std::mt19937 random(20240611);
    for (int i = 0; i < 2000; ++i) {
        ByteVector bytes(1 + random() % 3000);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        others.push_back(std::move(bytes));
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
        EXPECT_FALSE(tunes::ReadAsc(others[i]).has_value()) << "input " << i;
    }
}

// Damage that leaves the header as it was: recognised, then refused in
// plain words.
struct DamageCase {
    const char* name;
    std::function<ByteVector()> bytes;
    std::string error;
};

std::size_t WordAt(const ByteVector& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8;
}

// Points a sample or ornament table entry at `target`, an offset from the
// module's start.
ByteVector Repointed(std::size_t tableField, int number, std::size_t target) {
    ByteVector bytes = Write(Lines({Cat({UseOrnament(1), Note(0)})}));
    const std::size_t table = WordAt(bytes, tableField);
    PutWordAt(bytes, table + static_cast<std::size_t>(number) * 2, (target - table) & 0xFFFF);
    return bytes;
}

constexpr std::size_t kSamplesField = 4;
constexpr std::size_t kOrnamentsField = 6;

const DamageCase kDamageCases[] = {
    {"PlayedSampleOutsideTheFile", [] { return Repointed(kSamplesField, 1, 0xF000); }, "a sample"},
    {"PlayedOrnamentOutsideTheFile", [] { return Repointed(kOrnamentsField, 1, 0xF000); }, "an ornament"},
    {"CutInsideThePatterns",
     [] {
         ByteVector bytes = Write(TwoPatterns());
         bytes.resize(WordAt(bytes, 2) + 8);
         return bytes;
     },
     "cut short"},
    {"LineRunsToTheEndOfTheFile",
     [] {
         ByteVector bytes = Write(Lines({Note(0)}));
         const std::size_t patterns = WordAt(bytes, 2);
         const std::size_t samples = WordAt(bytes, kSamplesField);
         const std::size_t ornaments = WordAt(bytes, kOrnamentsField);
         // Commands that end no line, everywhere but the table entries
         // read before play and the end mark before the sample table.
         const auto fill = [&bytes](std::size_t from, std::size_t to) {
             std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to), 0xF1);
         };
         fill(patterns + WordAt(bytes, patterns), samples - 1);
         fill(samples + 2, ornaments);
         fill(ornaments + 2, bytes.size());
         return bytes;
     },
     "pattern data lies outside the file"},
    {"NothingToPlay",
     [] {
         Module module = Lines({});
         module.patterns[0][0].clear();
         module.patterns[0][1].clear();
         module.patterns[0][2].clear();
         return Write(module);
     },
     "plays nothing"},
};

class AscDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(AscDamage, IsAnErrorInPlainWords) {
    const auto result = tunes::ReadAsc(GetParam().bytes());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->tune.has_value());
    EXPECT_THAT(result->error, HasSubstr(GetParam().error));
    EXPECT_THAT(result->error, HasSubstr("ASC Sound Master"));
}

INSTANTIATE_TEST_SUITE_P(Asc, AscDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return info.param.name; });

TEST(AscDamage, UnplayedPointersAreNoError) {
    ByteVector bytes = Repointed(kSamplesField, 7, 0xF000);
    const std::size_t ornaments = WordAt(bytes, kOrnamentsField);
    PutWordAt(bytes, ornaments + 9 * 2, 0xE000);
    const auto result = tunes::ReadAsc(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_THAT(result->tune->warnings, IsEmpty());
}

// A sample whose lines run past the end of the file plays zeros there, with
// one warning however often it is read.
TEST(AscDamage, SamplePastTheEndPlaysZerosWithOneWarning) {
    Module module = Lines(Held(Note(0), 5));
    ByteVector bytes = Write(module);
    const std::size_t samples = WordAt(bytes, kSamplesField);
    PutWordAt(bytes, samples + 2, bytes.size() - 2 - samples);
    bytes[bytes.size() - 2] = 0x00;
    bytes[bytes.size() - 1] = 0x00;
    const auto result = tunes::ReadAsc(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_THAT(Column(result->tune->frames, AmplitudeA, 6), ElementsAreArray({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::count_if(result->tune->warnings.begin(), result->tune->warnings.end(),
                            [](const std::string& w) { return w.find("past the end") != std::string::npos; }),
              1);
}

TEST(AscDamage, TruncatedAtEveryOffsetNeverCrashes) {
    Module module = TwoPatterns();
    module.patterns[0][0] = Cat({UseSample(1), UseOrnament(2), EnvelopeOn(), Shape(8), Noise(3), SlideTo(2),
                                 NoteWithEnvelope(0, 9), LevelSlide(3, false), NoteWithEnvelope(1, 10)});
    module.ornaments[2] = Ornament{{{0, 1}, {3, 0}, {7, -1}}, 1};
    module.title = "Cut";
    const ByteVector whole = Write(module);
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const ByteVector cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const auto result = tunes::ReadAsc(cut);
        if (result) {
            EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
        }
    }
}

TEST(AscDamage, EmptyPositionListIsNotAModule) {
    ByteVector bytes = Write(TwoPatterns());
    bytes[8] = 0;
    EXPECT_FALSE(tunes::ReadAsc(bytes).has_value());
}

TEST(AscDamage, PositionPastThePatternTableIsNotAModule) {
    Module module = TwoPatterns();
    module.positions = {0, 9};
    EXPECT_FALSE(tunes::ReadAsc(Write(module)).has_value());
}

// 256 frames a line (speed 0) for 64 lines in each of 30 positions would
// play for more than two hours: the tune is cut there.
TEST(AscDamage, EndlessTuneIsCutAtTwoHours) {
    std::vector<ByteVector> lines(64, Empty());
    lines[0] = Cat({Speed(0), Note(0)});
    Module module = Lines(lines);
    module.positions.assign(30, 0);
    const auto result = tunes::ReadAsc(Write(module));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->frames.size(), tunes::kMaxFrames);
    EXPECT_THAT(result->tune->warnings, Contains(HasSubstr("two hours")));
}

} // namespace
