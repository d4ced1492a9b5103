#include "tests/support/module_test_support.h"
#include "tests/support/writers/pt3_writer.h"
#include "tunes/modules/pt3_reader.h"
#include "tunes/read_tune.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>

// The module as a whole: what it tells about itself, TurboSound files, and
// damaged or hostile files, which end in an error or a cut, never a crash
// or a hang.
namespace {

using namespace pt3_test;
using namespace module_test;
using module_test::PrintTo;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

Module Simple() {
    Module module;
    module.samples[1] = Sample{};
    module.patterns.push_back({Cat({Note(24), Empty()}), ByteVector{0xD0, 0xD0}, ByteVector{0xD0, 0xD0}});
    return module;
}

std::string ErrorOf(const ByteVector& bytes) {
    return ErrorIn(tunes::ReadPt3(bytes));
}

struct FactsCase {
    const char* name;
    std::string signature;
    std::uint8_t table;
    std::string format;
    std::string version;
    std::string tableName;
};

class Facts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(Facts, HeaderFactsAreDetails) {
    const auto& c = GetParam();
    Module module = Simple();
    module.signature = c.signature;
    module.noteTable = c.table;
    module.title = "  Sunny Day  ";
    module.author = "The Writer";
    const auto result = tunes::ReadKnownTune(Write(module));
    ASSERT_TRUE(HasTune(result));
    const auto& tune = *result->tune;
    EXPECT_EQ(tune.format, c.format);
    EXPECT_EQ(tune.title, "Sunny Day");
    EXPECT_EQ(tune.author, "The Writer");
    EXPECT_THAT(tune.details, Contains(Pair("version", c.version)));
    EXPECT_THAT(tune.details, Contains(Pair("frequency table", c.tableName)));
    EXPECT_THAT(tune.details, Contains(Pair("loop position", "0")));
    EXPECT_EQ(tune.loopFrame, 0u);
    EXPECT_THAT(tune.warnings, IsEmpty());
    EXPECT_EQ(tune.frames.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Pt3, Facts,
    ::testing::Values(
        FactsCase{"ProTracker33", "ProTracker 3.3", 0, "ProTracker 3", "3.3", "Pro Tracker"},
        FactsCase{"ProTracker37", "ProTracker 3.7", 1, "ProTracker 3", "3.7", "Sound Tracker"},
        FactsCase{"OddDigit", "ProTracker 3.!", 2, "ProTracker 3", "not given, played as 3.6", "ASM or PSC"},
        FactsCase{"Vortex", "Vortex Tracker II 1.0", 3, "Vortex Tracker II", "not given, played as 3.6",
                  "REAL"},
        FactsCase{"TableOutOfRange", "ProTracker 3.5", 9, "ProTracker 3", "3.5", "REAL (the file says 9)"}),
    [](const auto& info) { return info.param.name; });

TEST(Pt3Recognition, OtherBytesAreNotAModule) {
    for (const std::string& text :
         std::vector<std::string>{"", "ProTracker 3", "ProTracker 2.4 compilation", "Vortex Tracker I",
                                  "YM5!LeOnArD!", std::string(300, '\0')}) {
        const ByteVector bytes(text.begin(), text.end());
        EXPECT_FALSE(tunes::ReadPt3(bytes).has_value()) << text;
    }
}

ByteVector TurboSoundFooter(std::size_t first, std::size_t second) {
    ByteVector footer;
    for (const auto size : {first, second}) {
        footer.insert(footer.end(), {'P', 'T', '3', '!'});
        footer.push_back(static_cast<std::uint8_t>(size & 0xFF));
        footer.push_back(static_cast<std::uint8_t>(size >> 8));
    }
    footer.insert(footer.end(), {'0', '2', 'T', 'S'});
    return footer;
}

// The first module plays as it would alone; the second chip's is left out.
TEST(Pt3TurboSound, FirstModulePlaysWithAWarning) {
    const ByteVector first = Write(Simple());
    Module other = Simple();
    other.patterns[0][0] = Cat({Note(48), Empty(), Empty()});
    const ByteVector second = Write(other);
    const auto alone = tunes::ReadPt3(first);
    ASSERT_TRUE(HasTune(alone));

    ByteVector withFooter = Cat({first, second, TurboSoundFooter(first.size(), second.size())});
    ByteVector backToBack = Cat({first, second});
    for (const auto& bytes : {withFooter, backToBack}) {
        const auto result = tunes::ReadPt3(bytes);
        ASSERT_TRUE(HasTune(result));
        EXPECT_EQ(result->tune->frames, alone->tune->frames);
        EXPECT_THAT(result->tune->warnings, Contains(HasSubstr("only the first chip's part is played")));
    }
}

// Every line of every position plays for the module's delay, whatever the
// commands on it.
TEST(Pt3Length, EveryLinePlaysItsDelay) {
    const auto result = tunes::ReadPt3(Write(BusyModule(80, 64)));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->frames.size(), 80u * 64u * 3u);
    EXPECT_THAT(result->tune->warnings, IsEmpty());
}

ByteVector WithWord(ByteVector bytes, std::size_t at, int value) {
    PutWordAt(bytes, at, static_cast<std::size_t>(value));
    return bytes;
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsAnErrorInPlainWords) {
    EXPECT_THAT(ErrorOf(GetParam().bytes), HasSubstr(GetParam().error));
}

ByteVector NoPositions() {
    Module module = Simple();
    module.positions.clear();
    return Write(module);
}

ByteVector EmptyPattern() {
    Module module = Simple();
    module.patterns[0] = {};
    return Write(module);
}

// Channel A's pattern is a run of noise commands that never reaches a note,
// rest or end of line before the file ends.
ByteVector EndlessLine() {
    ByteVector bytes = Write(Simple());
    const std::size_t table = bytes[0x67] | bytes[0x68] << 8;
    PutWordAt(bytes, table, bytes.size());
    bytes.insert(bytes.end(), 5000, 0x21);
    return bytes;
}

ByteVector HeaderOnly() {
    ByteVector bytes = Write(Simple());
    bytes.resize(0x80);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Pt3, Damage,
    ::testing::Values(DamageCase{"EmptyPositionList", NoPositions(), "position list is empty"},
                      DamageCase{"PatternNeverEnds", EndlessLine(), "outside the file"},
                      DamageCase{"SampleOutsideTheFile", WithWord(Write(Simple()), 0x69 + 2, 0xFFF0),
                                 "a sample lies outside"},
                      DamageCase{"OrnamentOutsideTheFile", WithWord(Write(Simple()), 0xA9, 0x8000),
                                 "an ornament lies outside"},
                      DamageCase{"PatternTableOutsideTheFile", WithWord(Write(Simple()), 0x67, 0x7FFF),
                                 "the pattern table"},
                      DamageCase{"EndsInsideTheHeader", HeaderOnly(), "cut short in its header"},
                      DamageCase{"NothingToPlay", EmptyPattern(), "plays nothing"}),
    [](const auto& info) { return info.param.name; });

// The start-up selects sample 1 and ornament 0 on every channel, but the
// tables are read only when a note plays: a pointer the tune never plays
// may point anywhere.
TEST(Pt3Tables, UnplayedPointersMayPointAnywhere) {
    const ByteVector good = Write(Simple());
    ByteVector bytes = WithWord(good, 0x69 + 5 * 2, 0xFFF0);
    bytes = WithWord(bytes, 0xA9 + 7 * 2, 0xFFF0);
    const auto played = tunes::ReadPt3(bytes);
    ASSERT_TRUE(HasTune(played));
    EXPECT_EQ(played->tune->frames, tunes::ReadPt3(good)->tune->frames);
    EXPECT_THAT(played->tune->warnings, IsEmpty());
}

// A sample of two lines whose second line the file no longer holds: that
// line plays as zeros (amplitude 0), every time round, with one warning.
TEST(Pt3Tables, PlayedSamplePartlyPastTheEndReadsZeros) {
    Module module = Simple();
    module.patterns[0] = {Cat({Note(24), Empty(), Empty(), Empty()}), ByteVector(4, 0xD0),
                          ByteVector(4, 0xD0)};
    ByteVector bytes = Write(module);
    PutWordAt(bytes, 0x69 + 2, bytes.size());
    bytes.push_back(0); // loop
    bytes.push_back(2); // length
    const auto line = SampleLine{}.Bytes();
    bytes.insert(bytes.end(), line.begin(), line.end());
    const auto result = tunes::ReadPt3(bytes);
    ASSERT_TRUE(HasTune(result));
    std::vector<int> amplitudes;
    for (const auto& frame : result->tune->frames) {
        amplitudes.push_back(frame[8]);
    }
    EXPECT_EQ(amplitudes, (std::vector<int>{15, 0, 15, 0}));
    EXPECT_THAT(result->tune->warnings, ::testing::ElementsAre(HasSubstr("partly past the end of the file")));
}

// Cut anywhere, the module is an error or a shorter tune.
TEST(Pt3Damage, TruncatedAtEveryOffsetNeverCrashes) {
    Module module = Simple();
    module.patterns[0][0] =
        Cat({Line(Envelope(8, 0x300), Note(24), {Glissando(1, 3)}), Line(Skip(2), Empty())});
    module.ornaments[0] = Ornament{0, {0, 3, 7}};
    const ByteVector whole = Write(module);
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const ByteVector cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const auto result = tunes::ReadPt3(cut);
        if (size < 13) {
            EXPECT_FALSE(result.has_value()) << size;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << size;
        EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
    }
}

// Patterns that point into the header, at each other or at one another's
// middles play what they point at and end with the position list.
TEST(Pt3Damage, PatternPointersAnywhereEndWithThePositionList) {
    Module module = Simple();
    module.positions.assign(255, 0);
    const ByteVector good = Write(module);
    const std::size_t table = good[0x67] | good[0x68] << 8;
    for (const int target : {0, 0x10, 0xC9, static_cast<int>(table)}) {
        ByteVector bytes = good;
        for (std::size_t c = 0; c < 3; ++c) {
            PutWordAt(bytes, table + c * 2, static_cast<std::size_t>(target));
        }
        const auto result = tunes::ReadPt3(bytes);
        ASSERT_TRUE(result.has_value());
        if (result->tune) {
            EXPECT_LE(result->tune->frames.size(), tunes::kMaxFrames);
        } else {
            EXPECT_THAT(result->error, Not(IsEmpty()));
        }
    }
}

// 256 frames a line (speed 0) and 256 lines a note (skip 0) would play for
// more than two hours: the tune is cut there.
TEST(Pt3Damage, EndlessTuneIsCutAtTwoHours) {
    Module module;
    module.delay = 0;
    module.samples[1] = Sample{};
    Pattern pattern;
    for (int line = 0; line < 6; ++line) {
        pattern[0] = Cat({pattern[0], Skip(0), Note(24 + line)});
        pattern[1] = Cat({pattern[1], Skip(0), Empty()});
        pattern[2] = Cat({pattern[2], Skip(0), Empty()});
    }
    module.patterns.push_back(pattern);
    const auto result = tunes::ReadPt3(Write(module));
    ASSERT_TRUE(HasTune(result));
    EXPECT_EQ(result->tune->frames.size(), tunes::kMaxFrames);
    EXPECT_THAT(result->tune->warnings, Contains(HasSubstr("two hours")));
}

} // namespace
