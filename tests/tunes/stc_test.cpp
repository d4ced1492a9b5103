#include "tests/support/module_test_support.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/pt3_writer.h"
#include "tests/support/writers/stc_writer.h"
#include "tunes/modules/stc_reader.h"
#include "tunes/read_tune.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>

// What the Sound Tracker player makes of each pattern command, sample and
// ornament feature, worked out by hand from the routine's rules: one frame
// per call, a line every `delay` calls, sample line k in the call k after
// the note; then recognition and damaged files.
namespace {

using namespace stc_test;
using namespace module_test;
using module_test::PrintTo;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using tunes::Frame;

// Periods from the player's table.
constexpr int kNote0 = 0xEF8;
constexpr int kNote12 = 0x77C;
constexpr int kNote24 = 0x3BE;
constexpr int kNote31 = 0x27C;
constexpr int kNote36 = 0x1DF;

std::vector<Frame> Play(const Module& module) {
    return FramesIn(tunes::ReadStc(Write(module)));
}

std::string ErrorOf(const ByteVector& bytes) {
    return ErrorIn(tunes::ReadStc(bytes));
}

Sample Loud() {
    return Sample{std::vector<SampleLine>(32, SampleLine{})};
}

// Channel A's lines with a sample of 32 loud lines.
Module Lines(const std::vector<ByteVector>& lines) {
    Module module = OneChannel(lines);
    module.samples[1] = Loud();
    return module;
}

struct ToneCase {
    const char* name;
    int note;
    int transposition;
    int step; // the ornament's first step
    int shift;
    int period;
};

class StcTones : public ::testing::TestWithParam<ToneCase> {};

// Note, ornament step and the position's transposition add in a byte to pick
// the period; the sample line's shift moves it.
TEST_P(StcTones, PeriodOfTheFirstFrame) {
    const auto& c = GetParam();
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(c.note)})});
    module.positions[0].transposition = static_cast<std::int8_t>(c.transposition);
    module.ornaments[1] = Ornament{{static_cast<std::int8_t>(c.step)}};
    module.samples[1].lines[0].shift = c.shift;
    const auto frames = Play(module);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToneA(frames[0]), c.period);
}

INSTANTIATE_TEST_SUITE_P(Stc, StcTones,
                         ::testing::ValuesIn(std::vector<ToneCase>{
                             {"Lowest", 0, 0, 0, 0, kNote0},
                             {"Note23", 23, 0, 0, 0, 0x3F0},
                             {"Note46", 46, 0, 0, 0, 0x10B},
                             {"Highest", 95, 0, 0, 0, 0x00F},
                             {"Transposed", 0, 12, 0, 0, kNote12},
                             {"TransposedDown", 15, -3, 0, 0, kNote12},
                             {"OrnamentStep", 5, 0, 7, 0, kNote12},
                             {"ShiftUp", 0, 0, 0, 5, kNote0 + 5},
                             {"ShiftDown", 0, 0, 0, -0x123, kNote0 - 0x123},
                             // The sum wraps at 16 bits and the chip keeps 12.
                             {"ShiftPastTheTop", 0, 0, 0, 0xFFF, (kNote0 + 0xFFF) & 0xFFF},
                             // Past note 95 the player reads its own code after the table.
                             {"PastTheTable", 95, 0, 1, 0, 0x221},
                         }),
                         [](const auto& info) { return info.param.name; });

using FramesCase = module_test::FramesCase<Module>;

class StcFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(StcFrames, ColumnOverTime) {
    const auto& c = GetParam();
    EXPECT_THAT(Column(Play(c.module), c.value), ElementsAreArray(c.expected));
}

// Sample line k has volume k % 16, so the amplitude shows which line sounds.
Module CountingSample(std::uint8_t repeat, std::uint8_t length) {
    Module module = Lines({Cat({UseSample(1), Note(24)})});
    module.delay = 40;
    auto& sample = module.samples[1];
    for (int k = 0; k < 32; ++k) {
        sample.lines[static_cast<std::size_t>(k)].volume = k % 16;
    }
    sample.repeat = repeat;
    sample.repeatLength = length;
    return module;
}

std::vector<int> Counting(std::vector<int> after31) {
    std::vector<int> out;
    for (int k = 0; k < 31; ++k) {
        out.push_back(k % 16);
    }
    out.insert(out.end(), after31.begin(), after31.end());
    return out;
}

Module OrnamentSteps() {
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(24)})});
    module.delay = 4;
    module.ornaments[1] = Ornament{{0, 12, 7, -12}};
    return module;
}

Module WithDelay(int delay, const std::vector<ByteVector>& lines) {
    Module module = Lines(lines);
    module.delay = static_cast<std::uint8_t>(delay);
    return module;
}

// Every line of B and C lasts as long as A's.
Module Skipping() {
    Module module = Lines({Cat({UseSample(1), Skip(1), Note(24)}), Note(36)});
    for (std::size_t c = 1; c < 3; ++c) {
        module.patterns[1][c] = Cat({Skip(1), Empty(), Empty()});
    }
    return module;
}

INSTANTIATE_TEST_SUITE_P(
    Stc, StcFrames,
    ::testing::Values(
        FramesCase{"SampleWithoutRepeatFallsSilent", CountingSample(0, 0), AmplitudeA,
                   Counting({0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // The call that ends the 32 lines already plays the line before the
        // repeat, then the repeat's lines follow.
        FramesCase{"SampleRepeats", CountingSample(5, 3), AmplitudeA, Counting({4, 5, 6, 7, 4, 5, 6, 7, 4})},
        FramesCase{"OrnamentSteps", OrnamentSteps(), ToneA, {kNote24, kNote36, kNote31, kNote12}},
        FramesCase{"RestSilences",
                   WithDelay(2, {Cat({UseSample(1), Note(24)}), Rest()}),
                   AmplitudeA,
                   {15, 15, 0, 0}},
        FramesCase{"EmptyLineKeepsTheNote",
                   WithDelay(1, {Cat({UseSample(1), Note(24)}), Empty()}),
                   ToneA,
                   {kNote24, kNote24}},
        FramesCase{"DelaySetsTheLineLength",
                   WithDelay(3, {Cat({UseSample(1), Note(24)}), Note(36)}),
                   ToneA,
                   {kNote24, kNote24, kNote24, kNote36, kNote36, kNote36}},
        FramesCase{"SkipLengthensLines", Skipping(), ToneA, {kNote24, kNote24, kNote36, kNote36}}),
    [](const auto& info) { return info.param.name; });

// The envelope command writes its shape once; from the next call the
// channel keeps the envelope bit until an ornament command turns it off.
TEST(StcEnvelope, ShapeIsWrittenOnceAndOrnamentEndsIt) {
    const auto frames = Play(
        Lines({Cat({UseSample(1), Envelope(10, 0x40), Note(24)}), Empty(), Cat({UseOrnament(0), Empty()})}));
    EXPECT_THAT(Column(frames, ShapeWritten), ElementsAreArray({10, 0xFF, 0xFF}));
    EXPECT_THAT(Column(frames, EnvelopePeriod), ElementsAreArray({0x40, 0x40, 0x40}));
    EXPECT_THAT(Column(frames, AmplitudeA), ElementsAreArray({0x1F, 0x1F, 0x0F}));
}

// A channel whose envelope is already sounding clears a shape another
// channel set later in the same call, so the chip never gets the new
// period: the player's own behaviour.
TEST(StcEnvelope, SoundingEnvelopeSwallowsANewOne) {
    Module module = Lines({Cat({UseSample(1), Envelope(10, 0x40), Note(24)}), Empty(), Empty()});
    module.patterns[1][1] = Cat({Empty(), Cat({UseSample(1), Envelope(12, 0x80), Note(36)}), Empty()});
    const auto frames = Play(module);
    EXPECT_THAT(Column(frames, ShapeWritten), ElementsAreArray({10, 0xFF, 0xFF}));
    EXPECT_THAT(Column(frames, EnvelopePeriod), ElementsAreArray({0x40, 0x40, 0x40}));
    EXPECT_THAT(Column(frames, AmplitudeB), ElementsAreArray({0, 0x1F, 0x1F}));
}

TEST(StcMixer, SampleMasksAndNoise) {
    Module module = Lines({Cat({UseSample(1), Note(24)}), Empty()});
    module.samples[1].lines[1] = SampleLine{15, false, true, 9, 0};
    const auto frames = Play(module);
    ASSERT_EQ(frames.size(), 2u);
    // B and C have played nothing: their bits stay 0.
    EXPECT_EQ(frames[0][7], 0x08);
    EXPECT_EQ(frames[1][7], 0x01);
    EXPECT_EQ(frames[1][6], 9);
}

TEST(StcModule, FactsAndLength) {
    Module module = Lines({Cat({UseSample(1), Note(24)}), Empty()});
    module.patterns[2] = {Cat({Note(12), Empty(), Empty()}), ByteVector{0x81, 0x81, 0x81},
                          ByteVector{0x81, 0x81, 0x81}};
    module.positions = {Position{1, 0}, Position{2, 0}, Position{1, 5}};
    module.delay = 2;
    module.identifier = "  Sunny Day";
    const auto result = tunes::ReadKnownTune(Write(module));
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_EQ(tune.format, "Sound Tracker");
    EXPECT_EQ(tune.title, "Sunny Day");
    EXPECT_THAT(tune.details, Contains(Pair("positions", "3")));
    EXPECT_THAT(tune.details, Contains(Pair("loop position", "0")));
    EXPECT_EQ(tune.loopFrame, 0u);
    EXPECT_EQ(tune.frames.size(), (2u + 3u + 2u) * 2u);
    EXPECT_THAT(tune.warnings, IsEmpty());
}

TEST(StcModule, CompilerNameIsNoTitle) {
    const auto result = tunes::ReadStc(Write(Lines({Cat({UseSample(1), Note(24)})})));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->title, "");
}

TEST(StcRecognition, BusyModuleIsTaken) {
    const auto result = tunes::ReadKnownTune(Write(BusyModule(8)));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->format, "Sound Tracker");
    EXPECT_EQ(result->tune->frames.size(), 8u * 64u * 3u);
}

ByteVector Text(std::size_t size) {
    const std::string line = "Sound Tracker was the first tracker on the ZX Spectrum, 1990.\n";
    ByteVector out;
    while (out.size() < size) {
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

ByteVector Pt3Module() {
    pt3_test::Module module = pt3_test::OneChannel({pt3_test::Note(24)});
    return pt3_test::Write(module);
}

TEST(StcRecognition, OtherBytesAreNotAModule) {
    const auto frames = tune_test::ReferenceFrames(40);
    for (const auto& bytes :
         {ByteVector{}, ByteVector(200, 0), ByteVector(5000, 0xFF), Text(200), Text(40000), Pt3Module(),
          tune_test::WriteYm(frames), tune_test::WritePsg(frames), tune_test::WriteVgm(frames)}) {
        EXPECT_FALSE(tunes::ReadStc(bytes).has_value()) << bytes.size();
    }
}

TEST(StcRecognition, RandomBytesAreNotAModule) {
    std::mt19937 random(7);
    for (const std::size_t size : {64u, 200u, 1000u, 5000u, 20000u, 65536u}) {
        for (int round = 0; round < 50; ++round) {
            ByteVector bytes(size);
            for (auto& b : bytes) {
                b = static_cast<std::uint8_t>(random());
            }
            EXPECT_FALSE(tunes::ReadStc(bytes).has_value()) << size << " " << round;
        }
    }
}

// Cut anywhere, the module is not taken, an error, or a tune: never a crash.
TEST(StcDamage, TruncatedAtEveryOffsetNeverCrashes) {
    const ByteVector whole = Write(BusyModule(2));
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const auto result = tunes::ReadStc(tunes::Bytes(whole.data(), size));
        if (result) {
            EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
        }
    }
}

ByteVector WithWord(ByteVector bytes, std::size_t at, int value) {
    PutWordAt(bytes, at, static_cast<std::size_t>(value));
    return bytes;
}

std::size_t PatternTable(const ByteVector& bytes) {
    return bytes[5] | bytes[6] << 8;
}

class StcDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StcDamage, IsAnErrorOrNotTaken) {
    EXPECT_THAT(ErrorOf(GetParam().bytes), HasSubstr(GetParam().error));
}

ByteVector Simple() {
    return Write(Lines({Cat({UseSample(1), Note(24)}), Empty()}));
}

ByteVector MissingPattern() {
    Module module = Lines({Cat({UseSample(1), Note(24)})});
    module.positions.push_back(Position{3, 0});
    return Write(module);
}

ByteVector MissingSample() {
    Module module = Lines({Cat({UseSample(5), Note(24)})});
    return Write(module);
}

ByteVector NoSampleChosen() {
    return Write(Lines({Note(24)}));
}

// Channel B's data starts at the last byte of the file, so its line runs
// off the end.
ByteVector EndlessChannelB() {
    ByteVector bytes = Simple();
    return WithWord(bytes, PatternTable(bytes) + 3, static_cast<int>(bytes.size() - 1));
}

// Channel A's end mark and B's and C's data are cut off; B and C point
// into the samples.
ByteVector NoPatternEnd() {
    ByteVector bytes = Simple();
    bytes.erase(bytes.end() - 7, bytes.end());
    return WithWord(WithWord(bytes, PatternTable(bytes) + 3, 27), PatternTable(bytes) + 5, 27);
}

ByteVector PatternDataOutside() {
    ByteVector bytes = Simple();
    return WithWord(bytes, PatternTable(bytes) + 1, 0x7001);
}

INSTANTIATE_TEST_SUITE_P(
    Stc, StcDamage,
    ::testing::Values(
        DamageCase{"PatternNotInTable", MissingPattern(), "not recognised"},
        DamageCase{"PositionListOutsideTheFile", WithWord(Simple(), 1, 0x7000), "not recognised"},
        DamageCase{"PatternDataOutsideTheFile", PatternDataOutside(), "not recognised"},
        DamageCase{"PatternWithoutEndMark", NoPatternEnd(), "not recognised"},
        DamageCase{"SampleNotInTheFile", MissingSample(), "sample 5 is not in the file"},
        DamageCase{"NoteBeforeAnySample", NoSampleChosen(), "before any sample is chosen"},
        DamageCase{"ChannelRunsOffTheEnd", EndlessChannelB(), "the pattern data lies outside the file"}),
    [](const auto& info) { return info.param.name; });

// An ornament cut by the end of the file plays zeros where it is missing,
// with one warning.
TEST(StcDamage, OrnamentPastTheEndReadsZero) {
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(24)})});
    module.delay = 4;
    module.ornamentsLast = true;
    module.ornaments[1] = Ornament{{12, 12, 12, 12}};
    ByteVector bytes = Write(module);
    bytes.erase(bytes.end() - 30, bytes.end()); // ornament 1 keeps its number and two steps
    const auto result = tunes::ReadStc(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_THAT(Column(result->tune->frames, ToneA), ElementsAreArray({kNote36, kNote36, kNote24, kNote24}));
    EXPECT_THAT(result->tune->warnings, ElementsAreArray({HasSubstr("past the end of the file")}));
}

// An unused sample number nobody plays is no error.
TEST(StcDamage, UnplayedMissingSampleIsNoError) {
    Module module = Lines({Cat({UseSample(1), Note(24)}), Cat({UseSample(9), Rest()})});
    EXPECT_EQ(ErrorOf(Write(module)), "");
}

// 95 calls a line (the longest skip) at 255 calls each would play for
// more than two hours: the tune is cut there.
TEST(StcDamage, EndlessTuneIsCutAtTwoHours) {
    std::vector<ByteVector> lines{Cat({UseSample(1), Skip(0x5E), Note(24)})};
    lines.resize(16, Note(36));
    Module module = Lines(lines);
    module.delay = 255;
    for (std::size_t c = 1; c < 3; ++c) {
        module.patterns[1][c].insert(module.patterns[1][c].begin(), Skip(0x5E)[0]);
    }
    const auto result = tunes::ReadStc(Write(module));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->frames.size(), tunes::kMaxFrames);
    EXPECT_THAT(result->tune->warnings, Contains(HasSubstr("two hours")));
}

} // namespace
