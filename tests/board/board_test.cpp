#include "apps/pyxton-board/board.h"
#include "chip/chip.h"
#include "platform/pseudo_terminal.h"
#include "tests/support/child_process.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Registers = std::array<std::uint8_t, chip::kRegisterCount>;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes Packet(const Registers& r) {
    Bytes bytes(r.begin(), r.end());
    bytes.push_back(0x80);
    bytes.push_back(0x7F);
    return bytes;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The player's end of the line, opened as a player opens a serial port.
class PlayerEnd {
public:
    explicit PlayerEnd(const std::string& name) : fd_(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~PlayerEnd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PlayerEnd(const PlayerEnd&) = delete;
    PlayerEnd& operator=(const PlayerEnd&) = delete;
    [[nodiscard]] bool Ok() const { return fd_ >= 0; }
    bool Send(const Bytes& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
};

// Reads the master until `expected` bytes came or a second passed.
void Drain(platform::PseudoTerminal& line, board::Board& board, std::size_t expected) {
    std::size_t got = 0;
    const auto deadline = testsupport::HarnessClock::now() + 1s;
    while (got < expected && testsupport::HarnessClock::now() < deadline) {
        pollfd p{line.Handle(), POLLIN, 0};
        (void)::poll(&p, 1, 50);
        std::array<std::uint8_t, 256> buffer{};
        const auto n = line.Read(buffer);
        ASSERT_GE(n, 0) << line.Error();
        board.Take(std::span(buffer).first(static_cast<std::size_t>(n)));
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, expected);
}

TEST(Board, PacketsOnThePtyGiveTheRegistersOnTheChip) {
    const Registers first{0x1C, 0x01, 0x90, 0x00, 0x40, 0x02, 0x08, 0x30, 0x0F, 0x10, 0x0C, 0x20, 0x00, 0x0E};
    const Registers second{0x11, 0x02, 0x22, 0x03, 0x33, 0x04, 0x05,
                           0x38, 0x0A, 0x0B, 0x1C, 0x80, 0x7F, 0xFF};
    const Bytes firstPacket = Packet(first);
    struct Case {
        std::string name;
        Bytes line;
        Registers expected;
        std::uint64_t packets;
        std::uint64_t outOfStep;
    };
    Registers secondAfterFirst = second;
    secondAfterFirst[13] = first[13]; // 0xFF leaves R13 as it was
    const std::vector<Case> cases = {
        {"one_packet", Packet(first), first, 1, 0},
        {"no_envelope_write_keeps_r13", Join({Packet(first), Packet(second)}), secondAfterFirst, 2, 0},
        {"starts_with_a_packet_tail",
         Join({Bytes(firstPacket.begin() + 9, firstPacket.end()), Packet(first)}), first, 1, 1},
        {"tail_then_two_packets",
         Join({Bytes(firstPacket.begin() + 3, firstPacket.end()), Packet(first), Packet(second)}),
         secondAfterFirst, 2, 1},
    };
    for (const auto& c : cases) {
        platform::PseudoTerminal line;
        ASSERT_TRUE(line.Ok()) << line.Error();
        PlayerEnd player(line.SlaveName());
        ASSERT_TRUE(player.Ok()) << c.name;
        board::Board board({});
        ASSERT_TRUE(player.Send(c.line)) << c.name;
        Drain(line, board, c.line.size());
        Registers got{};
        for (int r = 0; r < 14; ++r) {
            got[static_cast<std::size_t>(r)] = board.Chip().Register(r);
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(board.Framer().Packets(), c.packets) << c.name;
        EXPECT_EQ(board.Framer().OutOfStep(), c.outOfStep) << c.name;
    }
}

TEST(Board, PlayerClosingThePortDoesNotEndTheLine) {
    platform::PseudoTerminal line;
    ASSERT_TRUE(line.Ok()) << line.Error();
    board::Board board({});
    const Registers r{0x10, 0x01, 0, 0, 0, 0, 0, 0x3E, 0x0F, 0, 0, 0, 0, 0xFF};
    for (int round = 0; round < 2; ++round) {
        PlayerEnd player(line.SlaveName());
        ASSERT_TRUE(player.Ok());
        ASSERT_TRUE(player.Send(Packet(r)));
        Drain(line, board, 16);
    }
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(line.Read(buffer), 0) << line.Error();
    EXPECT_EQ(board.Framer().Packets(), 2u);
}

TEST(BoardArguments, OptionsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--wav", "x.wav", "--chip", "ym", "--clock", "2000000", "--stereo", "acb", "--no-audio"}, ""},
        {{"--chip", "sid"}, "--chip takes ay or ym"},
        {{"--clock", "12abc"}, "--clock takes a whole number of Hz from 100000 to 10000000, not '12abc'"},
        {{"--clock", "50"}, "--clock takes a whole number of Hz from 100000 to 10000000, not '50'"},
        {{"--rate"}, "--rate needs a value"},
        {{"--stereo", "left"}, "--stereo takes abc, acb or mono"},
        {{"--loud"}, "unknown option '--loud'"},
        {{"/dev/ttyS0"}, "unknown option '/dev/ttyS0'"},
    };
    for (const auto& c : cases) {
        const auto parsed = board::ParseArguments(c.args);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.options.has_value(), c.error.empty());
    }
    const auto parsed = board::ParseArguments(
        {"--wav", "x.wav", "--chip", "ym", "--clock", "2000000", "--stereo", "acb", "--no-audio"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->wavPath, "x.wav");
    EXPECT_EQ(parsed.options->chip.type, chip::ChipType::Ym);
    EXPECT_EQ(parsed.options->chip.clockHz, 2'000'000u);
    EXPECT_EQ(parsed.options->chip.stereo, chip::Stereo::Acb);
    EXPECT_FALSE(parsed.options->audio);
}

#ifdef PYXTON_BOARD_BINARY
// The program itself: a player writes a tone's packets to the device its
// first line names; a stop signal leaves a WAV that sox reads, at the tone's
// pitch. Without a sound server the board says so once and records.
struct ProgramCase {
    std::string name;
    int stopSignal;
    std::vector<std::string> options;
    std::vector<std::string> env;
    int noSoundNotes;
};

class BoardProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(BoardProgram, RecordsWhatThePlayerSendsIntoAWavSoxReads) {
    const ProgramCase& c = GetParam();
    const std::string dir = testing::TempDir();
    // Table rows may run at once, each in a process of its own.
    const std::string stem = dir + "pyxton-board-" + c.name + "-" + std::to_string(::getpid());
    const std::string log = stem + ".log";
    const std::string wav = stem + ".wav";
    struct Remove {
        std::vector<std::string> paths;
        ~Remove() {
            for (const auto& path : paths) {
                ::unlink(path.c_str());
            }
        }
    } remove{{log, wav}};
    std::vector<std::string> argv = {
        PYXTON_BOARD_BINARY, "--wav", wav, "--stereo", "mono", "--rate", "22050"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env = c.env;
    const char* tsanOptions = std::getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (tsanOptions != nullptr ? tsanOptions : "") +
                  " suppressions=" PYXTON_BOARD_TSAN_SUPPRESSIONS);
    testsupport::ChildProcess board({argv, env, log});
    ASSERT_TRUE(board.started());
    std::string device;
    const auto deadline = testsupport::HarnessClock::now() + 10s;
    // Standard error shares the log: the board's first line on standard
    // output is the first that ends in a device name.
    while (device.empty() && testsupport::HarnessClock::now() < deadline) {
        std::istringstream lines(testsupport::ReadWholeFile(log));
        for (std::string line; device.empty() && std::getline(lines, line);) {
            const std::string last = line.substr(line.rfind(' ') + 1);
            if (last.starts_with("/dev/") && !lines.eof()) {
                device = last;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(device.starts_with("/dev/")) << testsupport::ReadWholeFile(log);
    {
        PlayerEnd player(device);
        ASSERT_TRUE(player.Ok());
        // Channel A at period 284: 1773400 / (16 x 284) = 390.3 Hz.
        const Bytes packet = Packet({0x1C, 0x01, 0, 0, 0, 0, 0, 0x3E, 0x0F, 0, 0, 0, 0, 0xFF});
        ASSERT_TRUE(player.Send(Bytes(packet.begin() + 6, packet.end())));
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(player.Send(packet));
        }
        std::this_thread::sleep_for(800ms);
    }
    board.SignalGroup(c.stopSignal);
    const auto status = board.Wait(testsupport::HarnessClock::now() + 10s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << testsupport::ReadWholeFile(log);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << testsupport::ReadWholeFile(log);
    const std::string said = testsupport::ReadWholeFile(log);
    EXPECT_NE(said.find("10 packets"), std::string::npos) << said;
    int notes = 0;
    for (auto at = said.find("No live sound"); at != std::string::npos;
         at = said.find("No live sound", at + 1)) {
        ++notes;
    }
    EXPECT_EQ(notes, c.noSoundNotes) << said;

    if (!testsupport::OnPath("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    const auto info = testsupport::RunCommand({"sox", "--i", wav});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Channels       : 1"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Rate    : 22050"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("16-bit Signed Integer PCM"), std::string::npos) << info.output;
    EXPECT_EQ(testsupport::RunCommand({"sox", wav, "-n", "stat"}).exitCode, 0);

    // The tone's pitch over the last half second, from the samples.
    const std::string bytes = testsupport::ReadWholeFile(wav);
    ASSERT_GT(bytes.size(), 44u + 22'050u);
    std::vector<double> samples;
    for (std::size_t at = bytes.size() - 22'050; at + 1 < bytes.size(); at += 2) {
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8)));
    }
    double first = -1;
    double last = -1;
    int rising = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double crossing =
                static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            first = first < 0 ? crossing : first;
            last = crossing;
            ++rising;
        }
    }
    ASSERT_GT(rising, 10);
    EXPECT_NEAR((rising - 1) * 22'050.0 / (last - first), 1773400.0 / (16 * 284), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Board, BoardProgram,
    testing::Values(ProgramCase{"sigterm_recording_only", SIGTERM, {"--no-audio"}, {}, 0},
                    ProgramCase{"terminal_hang_up_recording_only", SIGHUP, {"--no-audio"}, {}, 0},
                    ProgramCase{"sigint_without_a_sound_server",
                                SIGINT,
                                {},
                                {"PULSE_SERVER=unix:/nonexistent/pulse", "XDG_RUNTIME_DIR=/nonexistent"},
                                1}),
    [](const auto& info) { return info.param.name; });
#endif

} // namespace
