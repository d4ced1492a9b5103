// .ay files read through the tune readers: songs chosen by number, how long
// a song plays, beeper-only songs refused, and hostile files answered with
// a reason.

#include "tests/support/writers/ay_writer.h"
#include "tunes/ay/ay_reader.h"
#include "tunes/read_tune.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using ay_test::ByteVector;
using ay_test::Code;
using ay_test::Song;

constexpr std::uint16_t kInit = 0x8000;
constexpr std::uint16_t kInterrupt = 0x8800;
constexpr std::uint16_t kTable = 0xA000;
constexpr std::uint16_t kTablePointer = 0x9000;

// A song whose init writes the chip once and whose interrupt does nothing.
Song Writing(std::uint8_t reg, std::uint8_t value, std::uint16_t length, bool cpc = false) {
    Code init(kInit);
    if (cpc) {
        init.CpcWrite(reg, value);
    } else {
        init.SpectrumWrite(reg, value);
    }
    init.Ret();
    Song song;
    song.length = length;
    song.init = kInit;
    song.interrupt = kInterrupt;
    song.blocks = {{kInit, init.Bytes()}, {kInterrupt, {0xC9}}};
    return song;
}

// A song that writes table[k - 1] to one register in frame k (k from 1):
// init sets R8 to 15 unless the table is R8's, points at the table, and the
// interrupt routine does
// LD HL,(ptr); LD A,(HL); INC HL; LD (ptr),HL; then A to the register.
Song Stepping(std::uint8_t reg, const ByteVector& table, std::uint16_t length = 0) {
    Code init(kInit);
    if (reg != 8) {
        init.SpectrumWrite(8, 0x0F);
    }
    init.LdHl(kTable).Raw({0x22, Code::Low(kTablePointer), Code::High(kTablePointer)}).Ret();
    Code interrupt(kInterrupt);
    interrupt.Raw({0x2A, Code::Low(kTablePointer), Code::High(kTablePointer), 0x7E, 0x23, 0x22,
                   Code::Low(kTablePointer), Code::High(kTablePointer)});
    interrupt.SpectrumWriteA(reg).Ret();
    Song song;
    song.length = length;
    song.init = kInit;
    song.interrupt = kInterrupt;
    song.blocks = {{kInit, init.Bytes()}, {kInterrupt, interrupt.Bytes()}, {kTable, table}};
    return song;
}

ByteVector Volumes(std::size_t silentBefore, std::size_t sounding, std::uint8_t on, std::uint8_t off) {
    ByteVector table(200, off);
    std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(silentBefore), sounding, on);
    return table;
}

TEST(AyReader, EachSongOfAFilePlaysByItsNumber) {
    Song first = Writing(0, 0x11, 5);
    first.name = "Title music";
    Song second = Writing(0, 0x22, 7, true);
    second.name = "In game";
    const ByteVector file = ay_test::WriteAy({first, second}, "A. Composer", "(C) 1986 Pyxton");

    struct Case {
        std::size_t song;
        std::string name;
        std::size_t frames;
        std::uint8_t r0;
        std::uint32_t clockHz;
        std::string system;
    };
    for (const Case& c : {Case{1, "Title music", 5, 0x11, 1'773'400, "ZX Spectrum"},
                          Case{2, "In game", 7, 0x22, 1'000'000, "Amstrad CPC"}}) {
        const auto result = tunes::ReadKnownTune(file, tunes::ReadOptions{c.song});
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(result->tune.has_value()) << result->error;
        const tunes::Tune& tune = *result->tune;
        EXPECT_EQ(tune.format, "AY");
        EXPECT_EQ(tune.songCount, 2U);
        EXPECT_EQ(tune.song, c.song);
        EXPECT_EQ(tune.songName, c.name);
        EXPECT_EQ(tune.title, c.name);
        EXPECT_EQ(tune.author, "A. Composer");
        EXPECT_EQ(tune.clockHz, c.clockHz);
        EXPECT_EQ(tune.frames.size(), c.frames);
        EXPECT_EQ(tune.frames.front()[0], c.r0);
        EXPECT_EQ(tune.frames.back()[0], c.r0);
        using Detail = std::pair<std::string, std::string>;
        EXPECT_EQ(tune.details, (std::vector<Detail>{{"system", c.system}, {"note", "(C) 1986 Pyxton"}}));
        EXPECT_TRUE(tune.warnings.empty());
    }
    for (const std::size_t missing : {std::size_t{0}, std::size_t{3}}) {
        const auto result = tunes::ReadKnownTune(file, tunes::ReadOptions{missing});
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->tune.has_value());
        EXPECT_EQ(result->error, "the file holds 2 songs; there is no song " + std::to_string(missing));
    }
}

struct LengthCase {
    std::string name;
    Song song;
    std::size_t frames;
};

class AyLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(AyLength, SongPlaysForItsLengthOrUntilItFallsSilent) {
    const auto result = tunes::ReadKnownTune(ay_test::WriteAy({GetParam().song}));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->tune.has_value()) << result->error;
    EXPECT_EQ(result->tune->frames.size(), GetParam().frames);
}

// Frame k holds table[k - 1]: sounding in frames 3..7 (and frame 0, where
// init left R8 at 15 and the mixer open), silent from frame 8, so the song
// ends after frames 8..107.
INSTANTIATE_TEST_SUITE_P(
    Songs, AyLength,
    ::testing::Values(
        LengthCase{"length_from_the_file", Stepping(8, Volumes(2, 5, 15, 0), 7), 7},
        LengthCase{"length_beyond_the_silence_rule", Stepping(8, Volumes(2, 5, 15, 0), 300), 300},
        LengthCase{"volumes_fall_to_zero", Stepping(8, Volumes(2, 5, 15, 0)), 108},
        // R8 stays 15 from init; the mixer mutes tone and noise everywhere.
        LengthCase{"mixer_mutes_every_channel", Stepping(7, Volumes(2, 5, 0x38, 0x3F)), 108},
        // A tone in one channel only is sound.
        LengthCase{"one_channel_left_on", Stepping(7, Volumes(2, 5, 0x3E, 0x3F)), 108},
        LengthCase{"envelope_volume_sounds", Stepping(8, Volumes(2, 5, 0x10, 0)), 108},
        LengthCase{"never_silent_stops_at_five_minutes", Writing(8, 0x0F, 0), tunes::kAyMaxFrames},
        // Frames before the first sound do not count as silence.
        LengthCase{"silent_start_is_not_the_end", Stepping(8, Volumes(150, 5, 15, 0)), 256}),
    [](const auto& info) { return info.param.name; });

// A song whose interrupt routine counts down from `frames` and writes R0
// once when it reaches 0, in frame `frames`:
// LD HL,(n); DEC HL; LD (n),HL; LD A,H; OR L; RET NZ; then R0 = 1.
Song FirstWriteInFrame(std::uint16_t frames, std::uint16_t length) {
    Code interrupt(kInterrupt);
    interrupt.Raw({0x2A, 0x00, 0x90, 0x2B, 0x22, 0x00, 0x90, 0x7C, 0xB5, 0xC0}).SpectrumWrite(0, 1).Ret();
    Song song;
    song.length = length;
    song.init = kInit;
    song.interrupt = kInterrupt;
    song.blocks = {
        {kInit, {0xC9}}, {kInterrupt, interrupt.Bytes()}, {0x9000, {Code::Low(frames), Code::High(frames)}}};
    return song;
}

struct BeeperCase {
    std::string name;
    Song song;
    bool refused;
};

class AyBeeper : public ::testing::TestWithParam<BeeperCase> {};

TEST_P(AyBeeper, SongThatLeavesTheChipAloneForTenSecondsIsRefused) {
    const auto result = tunes::ReadKnownTune(ay_test::WriteAy({GetParam().song}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->tune.has_value(), !GetParam().refused) << result->error;
    EXPECT_EQ(result->error, GetParam().refused ? "this song uses only the beeper" : "");
}

Song Beeping() {
    // Init: LD A,10; OUT (FE),A; XOR A; OUT (FE),A; RET.
    Song song;
    song.length = 100;
    song.init = kInit;
    song.blocks = {{kInit, {0x3E, 0x10, 0xD3, 0xFE, 0xAF, 0xD3, 0xFE, 0xC9}}};
    return song;
}

Song Looping(std::initializer_list<std::uint8_t> code) {
    Song song;
    song.init = kInit;
    song.blocks = {{kInit, code}};
    return song;
}

INSTANTIATE_TEST_SUITE_P(
    Songs, AyBeeper,
    ::testing::Values(BeeperCase{"beeper_only", Beeping(), true},
                      BeeperCase{"first_write_in_the_last_frame_of_ten_seconds", FirstWriteInFrame(499, 20),
                                 false},
                      BeeperCase{"first_write_after_ten_seconds", FirstWriteInFrame(500, 0), true},
                      BeeperCase{"short_song_writing_after_its_end", FirstWriteInFrame(300, 20), false},
                      // DI; JR $ never halts; NOPs from 0x8000 run through
                      // memory into the start-up code and call init again.
                      BeeperCase{"code_that_never_halts", Looping({0xF3, 0x18, 0xFE}), true},
                      BeeperCase{"code_running_into_empty_memory", Looping({0x00}), true}),
    [](const auto& info) { return info.param.name; });

// What the file's block list says becomes memory, clipped, with the reason
// in a warning; init 0 starts at the first block.
TEST(AyReader, BlocksAreClippedToMemoryAndFileAndInitDefaultsToTheFirstBlock) {
    Song song = Writing(0, 0x33, 3);
    song.init = 0;
    song.blocks.push_back({0xFFF0, ByteVector(0x20, 0xC9)});
    ay_test::Layout layout;
    ByteVector file = ay_test::WriteAy({song}, "", "", &layout);
    const std::size_t lastBlock = layout.blockList[0] + 12;
    ay_test::PutWord(file, lastBlock + 2, 0x0030); // 0x30 bytes asked for, 0x20 in the file

    const auto result = tunes::ReadKnownTune(file);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->tune.has_value()) << result->error;
    EXPECT_EQ(result->tune->frames[0][0], 0x33);
    EXPECT_EQ(
        result->tune->warnings,
        std::vector<std::string>{"a memory block at address 65520 is cut short by the end of the memory"});

    ay_test::PutWord(file, lastBlock, 0x4000);
    const auto cut = tunes::ReadKnownTune(file);
    ASSERT_TRUE(cut.has_value() && cut->tune.has_value());
    EXPECT_EQ(
        cut->tune->warnings,
        std::vector<std::string>{"a memory block at address 16384 is cut short by the end of the file"});
}

struct BrokenCase {
    std::string name;
    // Breaks the written file, given where its parts lie.
    std::function<void(ByteVector& file, const ay_test::Layout& layout)> patch;
    std::string error;
};

class AyBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(AyBroken, FileThatPointsOutsideItselfIsRefusedWithTheReason) {
    ay_test::Layout layout;
    ByteVector file = ay_test::WriteAy({Writing(0, 1, 5)}, "", "", &layout);
    GetParam().patch(file, layout);
    const auto result = tunes::ReadKnownTune(file);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->tune.has_value());
    EXPECT_EQ(result->error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AyBroken,
    ::testing::Values(
        BrokenCase{"song_table_past_the_end",
                   [](ByteVector& f, const auto&) { ay_test::PutWord(f, 18, 0x7FFF); },
                   "the AY file's song table lies outside the file"},
        BrokenCase{"more_songs_than_the_table_holds",
                   [](ByteVector& f, const auto&) {
                       f[16] = 0xFF;
                       f.resize(20 + 4 * 200);
                   },
                   "the AY file's song table lies outside the file"},
        BrokenCase{"song_data_before_the_start",
                   [](ByteVector& f, const auto& l) { ay_test::PutWord(f, l.songTable + 2, 0xFF00); },
                   "song 1: the song's data lies outside the file"},
        BrokenCase{"points_past_the_end",
                   [](ByteVector& f, const auto& l) { ay_test::PutWord(f, l.songData[0] + 10, 0x7000); },
                   "song 1: the song's start addresses lie outside the file"},
        BrokenCase{"block_list_past_the_end",
                   [](ByteVector& f, const auto& l) { ay_test::PutWord(f, l.songData[0] + 12, 0x7000); },
                   "song 1: the song's memory blocks lie outside the file"},
        BrokenCase{"block_list_without_its_end",
                   [](ByteVector& f, const auto& l) { f.resize(l.blockList[0] + 12); },
                   "song 1: the song's list of memory blocks runs past the end of the file"},
        BrokenCase{"no_blocks", [](ByteVector& f, const auto& l) { ay_test::PutWord(f, l.blockList[0], 0); },
                   "song 1: the song holds no code (no memory blocks)"},
        BrokenCase{"header_cut", [](ByteVector& f, const auto&) { f.resize(12); },
                   "the AY file is cut short inside its header"}),
    [](const auto& info) { return info.param.name; });

// Any prefix of a file, and a song table that points back into the header,
// get an answer: a tune or a reason, never a crash or a register stream.
TEST(AyReader, EveryCutAndASelfReferringTableIsAnswered) {
    const ByteVector whole = ay_test::WriteAy({Writing(0, 1, 3), Writing(1, 2, 3)});
    for (std::size_t size = 8; size <= whole.size(); ++size) {
        // Cut code runs into garbage; a few frames show it is answered.
        const auto result = tunes::ReadAy(tunes::Bytes(whole.data(), size), tunes::ReadOptions{2}, {20});
        ASSERT_TRUE(result.has_value()) << size;
        EXPECT_NE(result->tune.has_value(), !result->error.empty()) << size;
    }
    ByteVector looped = whole;
    ay_test::PutWord(looped, 18, 0xFFFE); // the table starts at the header's song count
    const auto result = tunes::ReadKnownTune(looped);
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->tune.has_value(), !result->error.empty());
}

// Skipping HALT is invisible in a whole song, length search included.
TEST(AyReader, SkippingHaltGivesTheFramesOfSteppingEveryInstruction) {
    const ByteVector file = ay_test::WriteAy({Stepping(8, Volumes(2, 5, 15, 0))});
    const auto skipped = tunes::ReadAy(file, {}, {tunes::kMaxFrames, tunes::z80::Stepping::SkipHalt});
    const auto stepped = tunes::ReadAy(file, {}, {tunes::kMaxFrames, tunes::z80::Stepping::EveryInstruction});
    ASSERT_TRUE(skipped && skipped->tune && stepped && stepped->tune);
    EXPECT_EQ(skipped->tune->frames, stepped->tune->frames);
}

} // namespace
