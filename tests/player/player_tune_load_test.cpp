// Load File with tunes: converted on load, then played as a register stream.

#include "player_fixture.h"
#include "tests/support/tune_writers.h"
#include "tunes/read_tune.h"

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace player_test;
using ::testing::ElementsAre;
using tune_test::ByteVector;
using tune_test::Frame;

std::string Text(const ByteVector& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string Packet(const Frame& frame) {
    return std::string(frame.begin(), frame.end()) + "\x80\x7F";
}

ByteVector CutYm() {
    ByteVector bytes = tune_test::WriteYm(tune_test::ReferenceFrames(50));
    bytes.erase(bytes.end() - 100, bytes.end());
    return bytes;
}

struct TuneCase {
    const char* name;
    std::string fileName; // never decides the format
    std::function<ByteVector(const std::vector<Frame>&)> write;
    std::size_t frames;
    std::string title;
    // The frame the tune names to repeat from; the writers' VTX and VGM name 5.
    std::size_t loopFrame = 0;
};

void PrintTo(const TuneCase& c, std::ostream* os) {
    *os << c.name;
}

class TuneLoad : public PlayerTest, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(TuneLoad, PlaysTheTunesFramesFromFrameOneAndLoopsToItsLoopFrame) {
    const TuneCase& c = GetParam();
    LoadNew("earlier.ayr", StreamBytes(70, 99));
    player.PortOpen = true;
    player.TimerTick();
    Forget();

    const std::vector<Frame> frames = tune_test::ReferenceFrames(c.frames);
    LoadNew(c.fileName, Text(c.write(frames)));

    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", "enabled:1"));
    const std::size_t streamSize = (c.frames + 1) * 14;
    EXPECT_EQ(player.StreamSize(), static_cast<std::int32_t>(streamSize));
    EXPECT_TRUE(player.Playing());
    EXPECT_EQ(player.Title(), c.title);
    ASSERT_FALSE(allocations.empty());
    EXPECT_EQ(allocations.back(), streamSize) << "the stream's memory comes through the allocator";
    std::vector<std::string> expected;
    expected.reserve(frames.size() + 1);
    for (const Frame& frame : frames) {
        expected.push_back(Packet(frame));
    }
    expected.push_back(expected[c.loopFrame]);
    for (std::size_t tick = 0; tick < expected.size(); ++tick) {
        player.TimerTick();
    }
    EXPECT_EQ(sent.Take(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TuneLoad,
    ::testing::Values(
        TuneCase{"Ym5", "song.ym", [](const auto& f) { return tune_test::WriteYm(f); }, 40, "Reference"},
        TuneCase{"Ym6NamedAyr", "song.ayr",
                 [](const auto& f) {
                     tune_test::YmOptions o;
                     o.signature = "YM6!";
                     o.title = "Other";
                     return tune_test::WriteYm(f, o);
                 },
                 25, "Other"},
        TuneCase{"Ym5InLha", "song.lzh",
                 [](const auto&) { return tune_test::ReadFixture("ym5_lh5_level2.lzh"); }, 200, "Reference"},
        TuneCase{"Vtx", "song.vtx",
                 [](const auto&) {
                     return tune_test::WriteVtx(
                         tune_test::PackedBody(tune_test::ReadFixture("registers_lh5_level0.lzh")));
                 },
                 200, "Reference", 5},
        TuneCase{"Psg", "song.psg", [](const auto& f) { return tune_test::WritePsg(f); }, 30, ""},
        TuneCase{"VgzNamedVgm", "song.vgm",
                 [](const auto& f) { return tune_test::Gzip(tune_test::WriteVgm(f)); }, 30, "Reference", 5},
        TuneCase{"Fym", "song.fym",
                 [](const auto& f) {
                     tune_test::FymOptions o;
                     o.loopFrame = 5;
                     return tune_test::WriteFym(f, o);
                 },
                 30, "Reference", 5},
        // Shorter than two register frames, still a tune.
        TuneCase{"Ym3OfOneFrame", "one.ym", [](const auto& f) { return tune_test::WriteYmEarly("YM3!", f); },
                 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, ARegisterStreamNamedLikeATunePlaysAsItStands) {
    const std::string bytes = StreamBytes(5 * 14);
    LoadNew("stream.ym", bytes);
    player.PortOpen = true;
    player.TimerTick();
    EXPECT_EQ(player.StreamSize(), 5 * 14);
    EXPECT_EQ(player.Title(), "");
    EXPECT_THAT(sent.Take(), ElementsAre(FramePacket(bytes, 1)));
}

struct UndecodableCase {
    const char* name;
    std::function<std::string()> bytes;
    std::string message;
};

void PrintTo(const UndecodableCase& c, std::ostream* os) {
    *os << c.name;
}

class Undecodable : public PlayerTest, public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(Undecodable, SaysWhyAndLeavesNoStream) {
    const UndecodableCase& c = GetParam();
    LoadNew("earlier.ym", Text(tune_test::WriteYm(tune_test::ReferenceFrames(20))));
    player.PortOpen = true;
    player.TimerTick();
    Forget();
    view.whileMessageUp = [this] { player.TimerTick(); };

    const auto before = OpenDescriptors();
    LoadNew("chosen.ym", c.bytes());

    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", "message:" + c.message, "enabled:0"));
    EXPECT_EQ(player.StreamSize(), 0);
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(player.StreamPos(), 0);
    EXPECT_EQ(player.Title(), "");
    player.TimerTick();
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence, kSilence));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Undecodable,
    ::testing::Values(UndecodableCase{"cut_short", [] { return Text(CutYm()); },
                                      "Cannot play this file: " + tunes::ReadTune(CutYm()).error + "."},
                      UndecodableCase{
                          "no_frames", [] { return Text(tune_test::WriteYm({})); },
                          "Cannot play this file: " + tunes::ReadTune(tune_test::WriteYm({})).error + "."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, NoMemoryForTheConvertedTuneIsAFailedRead) {
    const std::vector<Frame> frames = tune_test::ReferenceFrames(30);
    allocate = [](std::vector<std::uint8_t>& data, std::size_t n) {
        if (n == 31 * 14) {
            throw std::bad_alloc();
        }
        data.resize(n);
    };
    LoadNew("song.ym", Text(tune_test::WriteYm(frames)));
    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", kLoadError, "enabled:0"));
    EXPECT_EQ(player.StreamSize(), 0);
}

// No reader takes that much, so the file is a register stream whatever it
// starts with, read once and never held twice.
TEST_F(PlayerTest, AFileLargerThanAnyTuneIsARegisterStream) {
    const std::string path = dir.Write("huge.ym", Text(tune_test::WriteYm(tune_test::ReferenceFrames(3))));
    const off_t size = (off_t{65} << 20) + 15;
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    player.Load(path);
    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", "enabled:1"));
    EXPECT_EQ(player.StreamSize(), static_cast<std::int32_t>(size - size % 14));
    EXPECT_THAT(allocations, ElementsAre(static_cast<std::size_t>(size - size % 14)));
}

TEST_F(PlayerTest, TheTitleGoesWithTheStream) {
    LoadNew("song.ym", Text(tune_test::WriteYm(tune_test::ReferenceFrames(5))));
    EXPECT_EQ(player.Title(), "Reference");
    player.ReleaseStream();
    EXPECT_EQ(player.Title(), "");
    LoadNew("song.ym", Text(tune_test::WriteYm(tune_test::ReferenceFrames(5))));
    LoadNew("stream.ayr", StreamBytes(42));
    EXPECT_EQ(player.Title(), "");
}

// One frame at 2 MHz: tone periods 1000, 1 and 4095 on A, B, C, noise 20,
// envelope 5000, and the mixer, levels and shape, which no clock changes.
Frame TwoMegahertzFrame() {
    return {0xE8, 0x03, 0x01, 0x00, 0xFF, 0x0F, 20, 0x38, 0x0F, 0x10, 0x0A, 0x88, 0x13, 0x0E};
}

struct BoardClockCase {
    const char* name;
    std::uint32_t boardHz;
    std::array<int, 3> tones;
    int noise;
    int envelope;
    std::uint32_t clockHz; // what the loaded stream is for
};

void PrintTo(const BoardClockCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardClockLoad : public PlayerTest, public ::testing::WithParamInterface<BoardClockCase> {};

TEST_P(BoardClockLoad, ATunesPeriodsAreRescaledFromItsClockToTheBoardsAtLoad) {
    const BoardClockCase& c = GetParam();
    tune_test::YmOptions options;
    options.clockHz = 2'000'000;
    player.SetBoardClock(c.boardHz);
    LoadNew("song.ym", Text(tune_test::WriteYm({TwoMegahertzFrame()}, options)));
    player.PortOpen = true;
    player.TimerTick();

    Frame expected = TwoMegahertzFrame();
    for (std::size_t channel = 0; channel < 3; ++channel) {
        expected[2 * channel] = static_cast<std::uint8_t>(c.tones[channel] & 0xFF);
        expected[2 * channel + 1] = static_cast<std::uint8_t>(c.tones[channel] >> 8);
    }
    expected[6] = static_cast<std::uint8_t>(c.noise);
    expected[11] = static_cast<std::uint8_t>(c.envelope & 0xFF);
    expected[12] = static_cast<std::uint8_t>(c.envelope >> 8);
    EXPECT_THAT(sent.Take(), ElementsAre(Packet(expected)));
    EXPECT_EQ(player.ClockHz(), c.clockHz);
}

// Periods worked out as period x board / 2 MHz, rounded to nearest, kept
// within the registers (tone 1..4095, noise 1..31).
INSTANTIATE_TEST_SUITE_P(
    Clocks, BoardClockLoad,
    ::testing::Values(
        BoardClockCase{"TunesOwn", player::kTunesOwnClock, {1000, 1, 4095}, 20, 5000, 2'000'000},
        BoardClockCase{"SameAsTheTune", 2'000'000, {1000, 1, 4095}, 20, 5000, 2'000'000},
        BoardClockCase{"AmstradCpc", 1'000'000, {500, 1, 2048}, 10, 2500, 1'000'000},
        BoardClockCase{"ZxSpectrum", 1'773'400, {887, 1, 3631}, 18, 4434, 1'773'400},
        BoardClockCase{"AvrBoard", 1'777'778, {889, 1, 3640}, 18, 4444, 1'777'778},
        BoardClockCase{"FourMegahertzClamps", 4'000'000, {2000, 2, 4095}, 31, 10000, 4'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, ARegisterStreamIsSentAsItIsAndTakenToBeForTheBoardsClock) {
    player.SetBoardClock(1'000'000);
    const std::string stream = StreamBytes(3 * 14, 5);
    LoadNew("stream.ayr", stream);
    player.PortOpen = true;
    player.TimerTick();
    player.TimerTick();
    EXPECT_THAT(sent.Take(), ElementsAre(FramePacket(stream, 1), FramePacket(stream, 2)));
    EXPECT_EQ(player.ClockHz(), 1'000'000u);
}

TEST_F(PlayerTest, AChangedBoardClockTakesEffectAtTheNextLoad) {
    tune_test::YmOptions options;
    options.clockHz = 2'000'000;
    const std::string path = LoadNew("song.ym", Text(tune_test::WriteYm({TwoMegahertzFrame()}, options)));
    player.SetBoardClock(1'000'000);
    EXPECT_EQ(player.ClockHz(), 2'000'000u) << "the stream playing is still the tune's own";
    player.Load(path);
    EXPECT_EQ(player.ClockHz(), 1'000'000u);
}

} // namespace
