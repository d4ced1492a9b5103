#include "ay/registers.h"
#include "firmware/avr/wire.h"
#include "serial/line_settings.h"
#include "tests/firmware/board_simulation.h"
#include "tests/support/writers/pt3_writer.h"
#include "tunes/read_tune.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace firmware_test {
namespace {

// The firmware spells the wire's facts in C; they must be the host's.
static_assert(WIRE_REGISTER_COUNT == ay::kRegisterCount);
static_assert(WIRE_PACKET_SIZE == ay::kPacketSize);
static_assert(WIRE_TRAILER_FIRST == ay::kTrailer[0] && WIRE_TRAILER_SECOND == ay::kTrailer[1]);
static_assert(WIRE_NO_ENVELOPE_WRITE == ay::kNoEnvelopeWrite);
static_assert(WIRE_VOLUME_A == ay::Volume(0) && WIRE_VOLUME_B == ay::Volume(1) &&
              WIRE_VOLUME_C == ay::Volume(2));
static_assert(WIRE_ENVELOPE_SHAPE == ay::kEnvelopeShape);
static_assert(ay::Frame(WIRE_SILENCE_FRAME) == ay::kSilenceFrame);
static_assert(WIRE_BAUD == serial::kBoardLine.baud && kByteCycles == kCpuHz * 10 / serial::kBoardLine.baud);

using Bytes = std::vector<std::uint8_t>;

// What a frame's packet must put on the bus: R0 to R12, then R13 unless
// it is 0xFF.
std::vector<RegisterWrite> WritesOf(const std::vector<ay::Frame>& frames) {
    std::vector<RegisterWrite> writes;
    for (const ay::Frame& frame : frames) {
        for (std::uint8_t r = 0; r < ay::kRegisterCount; ++r) {
            if (r != ay::kEnvelopeShape || frame[r] != ay::kNoEnvelopeWrite) {
                writes.push_back({r, frame[r], 0});
            }
        }
    }
    return writes;
}

Bytes PacketBytes(const ay::Frame& frame) {
    const ay::Packet packet = ay::PacketOf(frame);
    return {packet.begin(), packet.end()};
}

// A board just powered on, its boot line read and its logs cleared, the
// line quiet.
class Board : public ::testing::Test {
protected:
    void SetUp() override {
        board_.RunUntilLine();
        ASSERT_TRUE(board_.BusFaults().empty()) << board_.BusFaults().front();
        board_.ClearLogs();
    }

    void TearDown() override {
        for (const std::string& fault : board_.BusFaults()) {
            ADD_FAILURE() << fault;
        }
    }

    // The packets one every 20 ms, as the program sends them, after the
    // silence packet the program sends first: the board's hunt for a
    // trailer takes that one. Returns when the last byte has arrived.
    Cycle SendFrames(const std::vector<ay::Frame>& frames, Cycle pitch = kPacketPitch) {
        Cycle at = board_.Now();
        Cycle end = board_.Send(PacketBytes(ay::kSilenceFrame), at);
        for (const ay::Frame& frame : frames) {
            at += pitch;
            end = board_.Send(PacketBytes(frame), at);
        }
        return end;
    }

    BoardSimulation board_{PYXTON_FIRMWARE_ELF};
};

// A frame of its own for packet k, with no 80 7F among its registers.
ay::Frame Numbered(int k) {
    ay::Frame frame{0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x04, 0x38, 0x0A, 0x0B, 0x0C, 0x40, 0x01, 0xFF};
    for (const std::size_t r : {0, 2, 4, 11}) {
        frame[r] = static_cast<std::uint8_t>(frame[r] + k);
    }
    return frame;
}

// Packets with no pause between them back up in the simulator's UART (see
// kSimulatedByteCycles): this many fit in its queue.
constexpr std::size_t kBackToBackFrames = 30;

std::vector<ay::Frame> TuneFrames() {
    const auto module = pt3_test::Write(pt3_test::BusyModule(1, 16));
    const auto result = tunes::ReadKnownTune(module);
    if (!result || !result->tune) {
        ADD_FAILURE() << "the test's own module did not read";
        return {};
    }
    return result->tune->frames;
}

TEST(BoardBoot, HoldsTheChipInResetWritesSilenceAndAnnouncesItsClock) {
    BoardSimulation board(PYXTON_FIRMWARE_ELF, /*watchClock=*/true);
    board.RunUntilLine();
    EXPECT_EQ(board.Received(), "Pyxton board ready, clock 1777778 Hz\r\n");
    ASSERT_NE(board.ResetReleased(), 0u);
    ASSERT_FALSE(board.ClockRises().empty());
    EXPECT_LT(board.ClockRises().front(), board.ResetReleased()) << "the chip left reset with no clock";
    EXPECT_GE(ToNs(board.ResetReleased() - board.ClockRises().front()), 500.0);
    ASSERT_FALSE(board.Writes().empty());
    EXPECT_GT(board.Writes().front().at, board.ResetReleased());
    EXPECT_FALSE(board.LedLit());

    // Nothing more while no packet comes: silence needs no second muting.
    board.RunFor(Milliseconds(200));
    const ay::Frame silence = ay::kSilenceFrame;
    EXPECT_EQ(board.Writes(), WritesOf({silence}));
    EXPECT_TRUE(board.BusFaults().empty()) << board.BusFaults().front();
}

struct ClockCase {
    const char* elf;
    std::uint32_t hz;
    std::uint16_t top;     // ICR1
    std::uint16_t compare; // OCR1B
};

class BoardClock : public ::testing::TestWithParam<ClockCase> {};

// ATmega328P data-space addresses of Timer 1's registers.
constexpr std::uint16_t kTccr1a = 0x80, kTccr1b = 0x81, kIcr1 = 0x86, kOcr1b = 0x8A;

TEST_P(BoardClock, Timer1DrivesTheChipsClockOnOc1b) {
    const ClockCase& c = GetParam();
    BoardSimulation board(c.elf, /*watchClock=*/true);
    board.RunUntilLine();
    EXPECT_EQ(board.Received(), "Pyxton board ready, clock " + std::to_string(c.hz) + " Hz\r\n");

    // Fast PWM with ICR1 as top, OC1B cleared on match, no prescaler.
    EXPECT_EQ(board.Data(kTccr1a), 0x22);
    EXPECT_EQ(board.Data(kTccr1b), 0x19);
    EXPECT_EQ(board.Data(kIcr1) | board.Data(kIcr1 + 1) << 8, c.top);
    EXPECT_EQ(board.Data(kOcr1b) | board.Data(kOcr1b + 1) << 8, c.compare);

    const auto& rises = board.ClockRises();
    ASSERT_GT(rises.size(), 1000u);
    const double period =
        static_cast<double>(rises.back() - rises.front()) / static_cast<double>(rises.size() - 1);
    EXPECT_DOUBLE_EQ(period, c.top + 1.0);
    EXPECT_NEAR(kCpuHz / period, c.hz, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Clocks, BoardClock,
                         ::testing::Values(ClockCase{PYXTON_FIRMWARE_ELF, 1777778, 8, 4},
                                           ClockCase{PYXTON_FIRMWARE_ELF_2MHZ, 2000000, 7, 3},
                                           ClockCase{PYXTON_FIRMWARE_ELF_1MHZ, 1000000, 15, 7}));

TEST_F(Board, WritesATunesPacketsAsTheyCome) {
    const std::vector<ay::Frame> frames = TuneFrames();
    ASSERT_GE(frames.size(), 40u);
    // The module starts envelopes and repeats their shape, so both sides of
    // the R13 rule travel.
    ASSERT_GT(std::count_if(frames.begin(), frames.end(), [](const ay::Frame& f) { return f[13] != 0xFF; }),
              2);
    ASSERT_GT(std::count_if(frames.begin(), frames.end(), [](const ay::Frame& f) { return f[13] == 0xFF; }),
              2);

    const Cycle end = SendFrames(frames);
    board_.RunUntil(end + Milliseconds(1));
    EXPECT_EQ(board_.Writes(), WritesOf(frames));
    EXPECT_TRUE(board_.LedLit());
}

TEST_F(Board, WritesTheEnvelopeShapeUnlessItIsFF) {
    const std::vector<std::uint8_t> shapes{0xFF, 0x08, 0x08, 0xFF, 0x0E, 0x00};
    std::vector<ay::Frame> frames;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        frames.push_back(Numbered(static_cast<int>(i)));
        frames.back()[13] = shapes[i];
    }
    board_.RunUntil(SendFrames(frames) + Milliseconds(1));

    std::vector<std::uint8_t> written;
    for (const RegisterWrite& w : board_.Writes()) {
        if (w.reg == 13) {
            written.push_back(w.value);
        }
    }
    EXPECT_EQ(written, (std::vector<std::uint8_t>{0x08, 0x08, 0x0E, 0x00}));
    EXPECT_EQ(board_.Writes().size(), 6u * 13 + 4);
    EXPECT_EQ(board_.Writes(), WritesOf(frames));
}

TEST_F(Board, TakesPacketsBackToBackWithoutLosingAByte) {
    std::vector<ay::Frame> frames = TuneFrames();
    frames.resize(kBackToBackFrames);
    const Cycle end = SendFrames(frames, WIRE_PACKET_SIZE * kByteCycles);
    board_.RunUntil(end + Milliseconds(1));
    EXPECT_EQ(board_.Writes(), WritesOf(frames));
}

TEST_F(Board, MutesTheVoices100MsAfterTheLastGoodPacket) {
    const Cycle end = SendFrames({Numbered(1), Numbered(2), Numbered(3)});
    board_.RunUntil(end + Milliseconds(50));
    EXPECT_TRUE(board_.LedLit());
    board_.RunUntil(end + Milliseconds(400));
    EXPECT_FALSE(board_.LedLit());

    std::vector<RegisterWrite> expected = WritesOf({Numbered(1), Numbered(2), Numbered(3)});
    const std::vector<RegisterWrite> mute{{8, 0, 0}, {9, 0, 0}, {10, 0, 0}};
    expected.insert(expected.end(), mute.begin(), mute.end());
    ASSERT_EQ(board_.Writes(), expected);
    const double after = ToNs(board_.Writes()[expected.size() - 3].at - end) / 1e6;
    EXPECT_GE(after, 100.0);
    EXPECT_LE(after, 102.0);

    // Packets bring it back, from the first one: nothing was lost on the line.
    const std::vector<ay::Frame> again{Numbered(4), Numbered(5)};
    Cycle at = board_.Now();
    for (const ay::Frame& frame : again) {
        board_.RunUntil(board_.Send(PacketBytes(frame), at) + Milliseconds(1));
        at += kPacketPitch;
    }
    EXPECT_TRUE(board_.LedLit());
    const std::vector<RegisterWrite> back = WritesOf(again);
    expected.insert(expected.end(), back.begin(), back.end());
    EXPECT_EQ(board_.Writes(), expected);
}

// Pieces of a line: packet k whole, part of it, or other bytes.
struct Piece {
    int packet = -1; // -1: the bytes below
    std::size_t from = 0, to = WIRE_PACKET_SIZE;
    int dropped = -1; // a byte of the packet that never arrived
    Bytes bytes;
    bool holds80And7F = false; // R11, R12 = 80 7F
};

Piece P(int k) {
    Piece piece;
    piece.packet = k;
    return piece;
}
Piece Q(int k) {
    Piece piece = P(k);
    piece.holds80And7F = true;
    return piece;
}

struct HuntCase {
    const char* name;
    std::vector<Piece> line;
    std::vector<int> written;
};

void PrintTo(const HuntCase& c, std::ostream* out) {
    *out << c.name;
}

class BoardHunt : public Board, public ::testing::WithParamInterface<HuntCase> {};

TEST_P(BoardHunt, WritesOnlyPacketsFoundInStep) {
    const HuntCase& c = GetParam();
    std::vector<ay::Frame> frames(16);
    for (int k = 0; k < 16; ++k) {
        frames[k] = Numbered(k);
    }
    Bytes line;
    for (const Piece& piece : c.line) {
        if (piece.packet < 0) {
            line.insert(line.end(), piece.bytes.begin(), piece.bytes.end());
            continue;
        }
        ay::Frame& frame = frames[piece.packet];
        if (piece.holds80And7F) {
            frame[11] = 0x80;
            frame[12] = 0x7F;
        }
        const Bytes packet = PacketBytes(frame);
        for (std::size_t i = piece.from; i < piece.to; ++i) {
            if (static_cast<int>(i) != piece.dropped) {
                line.push_back(packet[i]);
            }
        }
    }
    board_.RunUntil(board_.Send(line) + Milliseconds(1));

    std::vector<ay::Frame> expected;
    for (const int k : c.written) {
        expected.push_back(frames[k]);
    }
    EXPECT_EQ(board_.Writes(), WritesOf(expected));
}

Piece Garbage(Bytes bytes) {
    Piece piece;
    piece.bytes = std::move(bytes);
    return piece;
}
Piece Head(int k, std::size_t to) {
    Piece piece = P(k);
    piece.to = to;
    return piece;
}
Piece Tail(int k, std::size_t from) {
    Piece piece = P(k);
    piece.from = from;
    return piece;
}
Piece Dropping(int k, int byte) {
    Piece piece = P(k);
    piece.dropped = byte;
    return piece;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BoardHunt,
    ::testing::Values(
        // The first trailer puts the board in step; the packet it ends is not
        // known to be whole.
        HuntCase{
            "GarbageFirst",
            {Garbage({0x80, 0x80, 0x00, 0x7F, 0x80, 0x12, 0x7E, 0x7F, 0xFF, 0x80}), P(0), P(1), P(2), P(3)},
            {1, 2, 3}},
        HuntCase{"StartsMidPacket", {Tail(0, 9), P(1), P(2), P(3)}, {1, 2, 3}},
        // The cut packet and the one it runs into are lost, no more.
        HuntCase{"PacketCutShort", {P(0), P(1), P(2), Head(3, 9), P(4), P(5), P(6), P(7)}, {1, 2, 5, 6, 7}},
        // A lost byte costs only its own packet: the next one starts among
        // the bytes taken for the broken one.
        HuntCase{"PacketLostAByte", {P(0), P(1), P(2), Dropping(3, 4), P(4), P(5)}, {1, 2, 4, 5}},
        HuntCase{"GarbageBetweenPackets",
                 {P(0), P(1), P(2), Garbage({0x00, 0x80, 0x11, 0x22, 0x33}), P(3), P(4), P(5)},
                 {1, 2, 4, 5}},
        // In step, 80 7F among the registers is just two register values.
        HuntCase{"RegistersHolding80And7F", {P(0), P(1), Q(2), Q(3), P(4)}, {1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<HuntCase>& info) { return std::string(info.param.name); });

TEST_F(Board, StrobesKeepTheChipsTiming) {
    // Packets back to back keep the receive interrupt busiest across the
    // strobes; the millisecond tick runs throughout.
    std::vector<ay::Frame> frames = TuneFrames();
    frames.resize(kBackToBackFrames);
    board_.RunUntil(SendFrames(frames, WIRE_PACKET_SIZE * kByteCycles) + Milliseconds(1));
    ASSERT_EQ(board_.Writes(), WritesOf(frames));

    struct Range {
        Cycle least = kNever, most = 0;
        void Add(Cycle c) {
            least = std::min(least, c);
            most = std::max(most, c);
        }
    };
    Range latch, write, addressBeforeEnd, dataBefore, held;
    for (const BusCycle& cycle : board_.BusCycles()) {
        if (cycle.kind == BusCycle::kLatch) {
            latch.Add(cycle.width);
            addressBeforeEnd.Add(cycle.settled + cycle.width);
        } else {
            write.Add(cycle.width);
            dataBefore.Add(cycle.settled);
        }
        held.Add(cycle.held);
    }
    EXPECT_GE(ToNs(latch.least), 400.0);
    EXPECT_GE(ToNs(addressBeforeEnd.least), 400.0);
    EXPECT_GE(ToNs(write.least), 500.0);
    EXPECT_LE(ToNs(write.most), 10'000.0);
    EXPECT_GE(ToNs(dataBefore.least), 50.0);
    EXPECT_GE(ToNs(held.least), 100.0);
    // Interrupts are held off across a strobe: one taken inside would
    // stretch it.
    EXPECT_EQ(latch.least, latch.most);
    EXPECT_EQ(write.least, write.most);
    std::cout << "bus cycles: " << board_.BusCycles().size() << ", latch " << ToNs(latch.least) << "-"
              << ToNs(latch.most) << " ns, write " << ToNs(write.least) << "-" << ToNs(write.most)
              << " ns, address settled " << ToNs(addressBeforeEnd.least) << " ns before the latch ends, data "
              << ToNs(dataBefore.least) << " ns before the write, held " << ToNs(held.least) << " ns after\n";
}

} // namespace
} // namespace firmware_test
