#include "tests/support/module_test_support.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/stc_writer.h"
#include "tests/support/writers/stp_writer.h"
#include "tunes/modules/stc_reader.h"
#include "tunes/modules/stp_reader.h"
#include "tunes/read_tune.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>

// What the Sound Tracker Pro player makes of each pattern command, sample
// and ornament feature, worked out by hand from the routine's rules: a line
// every `delay` calls from the second line tick on, and each call's
// registers reaching the chip two calls later. With delay 1, line k sounds
// in frame k + 3 and a module of n lines gives n + 1 frames.
namespace {

using namespace stp_test;
using namespace module_test;
using module_test::PrintTo;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using tunes::Frame;

constexpr std::size_t kFirstSound = 3;
constexpr int kNote0 = 0xEF8;
constexpr int kNote12 = 0x77C;
constexpr int kNote24 = 0x3BE;
constexpr int kNote36 = 0x1DF;

std::vector<Frame> Play(const Module& module) {
    return FramesIn(tunes::ReadStp(Write(module)));
}

// The frames from the first line's on.
std::vector<Frame> Sounding(const Module& module) {
    auto frames = Play(module);
    frames.erase(frames.begin(),
                 frames.begin() + static_cast<std::ptrdiff_t>(std::min(kFirstSound, frames.size())));
    return frames;
}

std::string ErrorOf(const ByteVector& bytes) {
    return ErrorIn(tunes::ReadStp(bytes));
}

// Channel A's lines, two empty lines after them so that all reach the chip.
Module Lines(std::vector<ByteVector> lines) {
    lines.push_back(Empty());
    lines.push_back(Empty());
    return OneChannel(lines);
}

TEST(StpStart, ChipHoldsTheStartUpRegistersUntilTheFirstLine) {
    Module module = Lines({Cat({UseSample(1), Note(24)})});
    module.delay = 3;
    const auto frames = Play(module);
    ASSERT_EQ(frames.size(), 3u * 4u);
    for (std::size_t f = 0; f < 5; ++f) {
        EXPECT_EQ(frames[f][6], 0x1F) << f; // 0xFF as the chip keeps it
        EXPECT_EQ(frames[f][7], 0x3F) << f;
        EXPECT_EQ(frames[f][8], 0) << f;
    }
    EXPECT_EQ(ToneA(frames[5]), kNote24);
    EXPECT_EQ(frames[5][7], 0x3E); // A's tone on; B and C silent
    EXPECT_EQ(AmplitudeA(frames[5]), 15);
}

struct ToneCase {
    const char* name;
    int note;
    int transposition;
    int step;
    int shift;
    int period;
};

class StpTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(StpTones, PeriodOfTheFirstLine) {
    const auto& c = GetParam();
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(c.note)})});
    module.positions[0].transposition = static_cast<std::int8_t>(c.transposition);
    module.ornaments[1] = Ornament{{static_cast<std::int8_t>(c.step)}, 0};
    module.samples[1].lines[0].shift = c.shift;
    const auto frames = Sounding(module);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(ToneA(frames[0]), c.period);
}

INSTANTIATE_TEST_SUITE_P(Stp, StpTones,
                         ::testing::Values(ToneCase{"Lowest", 0, 0, 0, 0, kNote0},
                                           ToneCase{"Highest", 95, 0, 0, 0, 0x00F},
                                           ToneCase{"Transposed", 0, 12, 0, 0, kNote12},
                                           ToneCase{"OrnamentStep", 5, 0, 7, 0, kNote12},
                                           // Past the table: what follows the routine, empty.
                                           ToneCase{"PastTheTop", 90, 10, 0, 0, 0},
                                           // The note wraps at 128: 130 plays note 2.
                                           ToneCase{"WrapsAt128", 90, 40, 0, 0, 0xD60},
                                           ToneCase{"ShiftUp", 0, 0, 0, 5, kNote0 + 5},
                                           ToneCase{"ShiftDown", 0, 0, 0, -3, kNote0 - 3},
                                           ToneCase{"ShiftWraps", 0, 0, 0, 0x200, (kNote0 + 0x200) & 0xFFF}),
                         [](const auto& info) { return info.param.name; });

using FramesCase = module_test::FramesCase<Module>;

class StpFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(StpFrames, ColumnOverTime) {
    const auto& c = GetParam();
    EXPECT_THAT(Column(Sounding(c.module), c.value), ElementsAreArray(c.expected));
}

// Sample line k has level 15 - k: the amplitude shows which line sounds.
Module CountingSample(std::int8_t loop) {
    Module module = Lines({Cat({UseSample(1), Note(24)}), Empty(), Empty(), Empty(), Empty(), Empty()});
    Sample sample;
    sample.lines.clear();
    for (int k = 0; k < 4; ++k) {
        sample.lines.push_back(SampleLine{15 - k});
    }
    sample.loop = loop;
    module.samples[1] = sample;
    return module;
}

Module OrnamentSteps() {
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(24)}), Empty(), Empty(), Empty()});
    module.ornaments[1] = Ornament{{0, 12, -12}, 1};
    return module;
}

Module WithVolume(int quieter, int level) {
    Module module = Lines({Cat({UseSample(1), Volume(quieter), Note(24)})});
    module.samples[1].lines[0].level = level;
    return module;
}

Module Gliding() {
    return Lines({Cat({UseSample(1), Glissando(3), Note(24)}), Empty(), Empty()});
}

// Every line lasts two ticks: lines 0..3 in calls 1, 3, 5 and 7, the end in 9.
Module Skipping() {
    Module module = OneChannel({Cat({UseSample(1), Skip(1), Note(24)}), Note(36), Empty(), Empty()});
    for (std::size_t c = 1; c < 3; ++c) {
        module.patterns[0][c].insert(module.patterns[0][c].begin(), 0x81);
    }
    return module;
}

INSTANTIATE_TEST_SUITE_P(
    Stp, StpFrames,
    ::testing::Values(
        FramesCase{"SampleLoops", CountingSample(2), AmplitudeA, {15, 14, 13, 12, 13, 12}},
        FramesCase{"SampleEndsSilent", CountingSample(-1), AmplitudeA, {15, 14, 13, 12, 0, 0}},
        FramesCase{"OrnamentLoops", OrnamentSteps(), ToneA, {kNote24, kNote36, kNote12, kNote36}},
        FramesCase{"VolumeLowersTheLevel", WithVolume(4, 15), AmplitudeA, {11}},
        FramesCase{"VolumeStopsAtZero", WithVolume(5, 2), AmplitudeA, {0}},
        FramesCase{"GlissandoSlidesEveryCall", Gliding(), ToneA, {kNote24 + 3, kNote24 + 6, kNote24 + 9}},
        FramesCase{"RestSilences", Lines({Cat({UseSample(1), Note(24)}), Rest()}), AmplitudeA, {15, 0}},
        FramesCase{
            "SkipLengthensLines", Skipping(), ToneA, {kNote24, kNote24, kNote36, kNote36, kNote36, kNote36}}),
    [](const auto& info) { return info.param.name; });

// The shape is written in the call whose line sets it; the sample's
// envelope bit then adds the envelope to the amplitude, and the ornament
// no longer moves the note.
TEST(StpEnvelope, ShapeOnceEnvelopeBitAndNoOrnament) {
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Envelope(14, 0x32), Note(24)}), Empty()});
    module.ornaments[1] = Ornament{{7}, 0};
    module.samples[1].lines[0].envelope = true;
    const auto frames = Sounding(module);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][13], 14);
    EXPECT_EQ(frames[0][11], 0x32);
    EXPECT_EQ(AmplitudeA(frames[0]), 0x1F);
    EXPECT_EQ(ToneA(frames[0]), kNote24);
    EXPECT_EQ(frames[1][13], 0xFF);
    EXPECT_EQ(frames[1][11], 0x32);
    EXPECT_EQ(AmplitudeA(frames[1]), 15);
}

// Channel A's tone in the first `count` sounding frames.
std::vector<int> FirstTonesA(const Module& module, std::size_t count) {
    auto tones = Column(Sounding(module), ToneA);
    tones.resize(std::min(count, tones.size()));
    return tones;
}

// An envelope line without a note keeps the position the ornament had
// reached (here 5) and reads on past the routine's three-step empty
// ornament, into the silent pattern it starts channels on: steps -15, -48
// (38 - 48 wraps past the table: period 0) and 0; then into its first two
// opcodes: -13 and +34.
TEST(StpEnvelope, WithoutANoteTheOrnamentRunsOnThroughTheRoutinesBytes) {
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(38)}), Empty(), Empty(), Empty(), Empty(),
                           Cat({Envelope(8, 0x10), Empty()}), Empty(), Empty(), Empty(), Empty(), Empty()});
    module.ornaments[1] = Ornament{std::vector<std::int8_t>(8, 0), 0};
    constexpr int kNote38 = 0x1AC;
    constexpr int kNote23 = 0x3F0;
    constexpr int kNote25 = 0x384;
    constexpr int kNote72 = 0x03B;
    EXPECT_THAT(FirstTonesA(module, 11), ElementsAreArray({kNote38, kNote38, kNote38, kNote38, kNote38,
                                                           kNote23, 0, kNote38, kNote25, kNote72, kNote38}));
}

// A new ornament without a note keeps the position too; the routine goes
// back to the loop only when the position meets the length, so past a
// shorter ornament it reads the bytes that follow: ornament 3's header
// (loop 0, length 3) and steps.
TEST(StpOrnament, PositionRunsOnPastAShorterOrnament) {
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(24)}), Empty(), Empty(),
                           Cat({UseOrnament(2), Empty()}), Empty(), Empty()});
    module.ornaments[1] = Ornament{std::vector<std::int8_t>(8, 0), 0};
    module.ornaments[2] = Ornament{{12}, 0};
    module.ornaments[3] = Ornament{{5, 7, 9}, 0};
    EXPECT_THAT(FirstTonesA(module, 6), ElementsAreArray({kNote24, kNote24, kNote24, 0x2CA, 0x27C, 0x238}));
}

// The position's transposition is added when the note is read: a note
// held into a transposed position keeps its pitch.
TEST(StpTransposition, TakenWhenTheNoteIsRead) {
    Module module = Lines({Cat({UseSample(1), Note(24)})});
    module.patterns.push_back(
        OneChannel({Empty(), Empty(), Empty(), Note(24), Empty(), Empty()}).patterns[0]);
    module.positions = {Position{0, 0}, Position{1, 12}};
    EXPECT_THAT(FirstTonesA(module, 7),
                ElementsAreArray({kNote24, kNote24, kNote24, kNote24, kNote24, kNote24, kNote36}));
}

TEST(StpMixer, SampleMasksAndNoise) {
    Module module = Lines({Cat({UseSample(1), Note(24)})});
    module.samples[1].lines[0] = SampleLine{15, false, true, 9};
    const auto frames = Sounding(module);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0][7], 0x37); // A's noise on, B and C silent
    EXPECT_EQ(frames[0][6], 9);
}

TEST(StpModule, FactsAndLoop) {
    Module module = Lines({Cat({UseSample(1), Note(24)}), Empty()});
    module.patterns.push_back({ByteVector{0x0D, 0xE0}, ByteVector{0xE0, 0xE0}, ByteVector{0xE0, 0xE0}});
    module.positions = {Position{0, 0}, Position{1, 0}, Position{0, 0}};
    module.loopPosition = 1;
    module.title = "Sunny Day";
    const auto result = tunes::ReadKnownTune(Write(module));
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_EQ(tune.format, "Sound Tracker Pro");
    EXPECT_EQ(tune.title, "Sunny Day");
    EXPECT_THAT(tune.details, Contains(Pair("positions", "3")));
    EXPECT_THAT(tune.details, Contains(Pair("loop position", "1")));
    // Lines 0..3 come in calls 1..4; position 1 starts with line 4 (call 5,
    // frame 7); 4 + 2 + 4 lines, and the start-up call.
    EXPECT_EQ(tune.loopFrame, 7u);
    EXPECT_EQ(tune.frames.size(), 11u);
    EXPECT_THAT(tune.warnings, IsEmpty());
}

// A module compiled for an address holds pointers that far off; it plays
// as the same module at offset 0.
TEST(StpModule, PointersCompiledForAnAddress) {
    Module module = Lines({Cat({UseSample(1), UseOrnament(1), Note(24)}), Note(36)});
    module.ornaments[1] = Ornament{{0, 5}, 0};
    const auto plain = Play(module);
    module.address = 0xC000;
    EXPECT_EQ(Play(module), plain);
    module.title = "Placed";
    EXPECT_EQ(Play(module), plain);
}

TEST(StpRecognition, BusyModuleIsTakenAndNotForStc) {
    const ByteVector bytes = Write(BusyModule(6, 16));
    const auto result = tunes::ReadKnownTune(bytes);
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->format, "Sound Tracker Pro");
    EXPECT_EQ(result->tune->frames.size(), 3u * (6u * 16u - 1u + 1u));
    EXPECT_FALSE(tunes::ReadStc(bytes).has_value());
    EXPECT_FALSE(tunes::ReadStp(stc_test::Write(stc_test::BusyModule(4))).has_value());
}

ByteVector Text(std::size_t size) {
    const std::string line = "Sound Tracker Pro by KSA kept Sound Tracker's ways.\n";
    ByteVector out;
    while (out.size() < size) {
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

TEST(StpRecognition, OtherBytesAreNotAModule) {
    const auto frames = tune_test::ReferenceFrames(40);
    for (const auto& bytes :
         {ByteVector{}, ByteVector(300, 0), ByteVector(5000, 0xFF), Text(300), Text(40000),
          tune_test::WriteYm(frames), tune_test::WritePsg(frames), tune_test::WriteVgm(frames)}) {
        EXPECT_FALSE(tunes::ReadStp(bytes).has_value()) << bytes.size();
    }
    std::mt19937 random(11);
    for (const std::size_t size : {64u, 300u, 2000u, 20000u, 65536u}) {
        for (int round = 0; round < 50; ++round) {
            ByteVector bytes(size);
            for (auto& b : bytes) {
                b = static_cast<std::uint8_t>(random());
            }
            EXPECT_FALSE(tunes::ReadStp(bytes).has_value()) << size << " " << round;
        }
    }
}

TEST(StpDamage, TruncatedAtEveryOffsetNeverCrashes) {
    for (const auto& title : {std::string{}, std::string{"Cut"}}) {
        Module module = BusyModule(2, 8);
        module.title = title;
        const ByteVector whole = Write(module);
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            const auto result = tunes::ReadStp(tunes::Bytes(whole.data(), size));
            if (result) {
                EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
            }
        }
    }
}

// With the compiler's text, a module whose tables do not hold together is
// an error, not some other format.
TEST(StpDamage, SignedModuleWithBrokenTablesIsAnError) {
    Module module = Lines({Cat({UseSample(1), Note(24)})});
    module.title = "Broken";
    ByteVector bytes = Write(module);
    PutWordAt(bytes, 3, 0x7000);
    EXPECT_THAT(ErrorOf(bytes), HasSubstr("the Sound Tracker Pro module is damaged"));
    PutWordAt(bytes, 3, 0x0000);
    bytes.resize(40);
    EXPECT_THAT(ErrorOf(bytes), HasSubstr("damaged"));
}

TEST(StpDamage, UnsignedModuleWithBrokenTablesIsNotTaken) {
    ByteVector bytes = Write(Lines({Cat({UseSample(1), Note(24)})}));
    PutWordAt(bytes, 3, 0x7000);
    EXPECT_EQ(ErrorOf(bytes), "not recognised");
}

// A sample whose lines run past the end of the file plays zeros there,
// with one warning.
TEST(StpDamage, SamplePastTheEndReadsZero) {
    Module module = Lines({Cat({UseSample(1), Note(24)}), Empty()});
    ByteVector bytes = Write(module);
    const std::size_t table = bytes[7] | bytes[8] << 8;
    // Sample 1 moves to the last 4 bytes: loop 0, length 8, then half a line.
    PutWordAt(bytes, table + 2, bytes.size() - 4);
    bytes[bytes.size() - 4] = 0;
    bytes[bytes.size() - 3] = 8;
    const auto result = tunes::ReadStp(bytes);
    ASSERT_TRUE(HasTune(result));
    const auto& frames = result->tune->frames;
    ASSERT_GT(frames.size(), kFirstSound);
    EXPECT_EQ(AmplitudeA(frames[kFirstSound]), bytes[bytes.size() - 2] & 0x0F);
    EXPECT_THAT(result->tune->warnings, ElementsAreArray({HasSubstr("past the end of the file")}));
}

TEST(StpDamage, PatternPointerBeforeTheModuleIsAnError) {
    Module module = Lines({Cat({UseSample(1), Note(24)}), Empty()});
    module.patterns.push_back({ByteVector{0x0D}, ByteVector{0xE0}, ByteVector{0xE0}});
    module.positions = {Position{0, 0}, Position{1, 0}};
    module.address = 0x100;
    ByteVector bytes = Write(module);
    const std::size_t patterns = bytes[3] | bytes[4] << 8;
    PutWordAt(bytes, patterns + 6 + 2, 0x10); // pattern 1, channel B
    EXPECT_THAT(ErrorOf(bytes), HasSubstr("not recognised"));
}

} // namespace
