// Mute and solo in the real pyxton-play: from the command line and from keys
// typed on its terminal, checked at the board's end of a pseudo-terminal.

#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HarnessClock;
using testsupport::Pty;
using testsupport::TempDir;

constexpr int kFrames = 6;
// Before a key shows, the program may still be between two looks at its
// terminal; it looks several times a frame, so this is a generous bound.
constexpr int kPacketsUntilAKeyShows = 50;

// Frame f carries f in R0 and every volume register non-zero: a fixed level
// on A, the envelope on B, a fixed level on C.
std::string FrameBytes(int f) {
    std::string bytes;
    for (int reg = 0; reg < 14; ++reg) {
        const int value = reg == 0 ? f : reg == 8 ? 0x0A : reg == 9 ? 0x10 : reg == 10 ? 0x05 : f * 16 + reg;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string Tune(const TempDir& dir) {
    std::string bytes;
    for (int f = 0; f < kFrames; ++f) {
        bytes += FrameBytes(f);
    }
    return dir.Write("six.ayr", bytes);
}

// The packet the board should get for a frame, with the volumes of the
// channels not heard at 0.
std::string Shaped(int frame, std::array<bool, 3> heard) {
    std::string packet = FrameBytes(frame) + "\x80\x7F";
    for (std::size_t c = 0; c < 3; ++c) {
        if (!heard[c]) {
            packet[8 + c] = 0;
        }
    }
    return packet;
}

std::optional<int> ExitCode(const std::optional<int>& status) {
    if (status && WIFEXITED(*status)) {
        return WEXITSTATUS(*status);
    }
    return std::nullopt;
}

std::string NextPacket(Pty& port) {
    return port.ReadMaster(16, 10s);
}

struct MuteCase {
    const char* name;
    const char* list;
    std::array<bool, 3> heard;
};

class PyxtonPlayMuteOption : public ::testing::TestWithParam<MuteCase> {};

TEST_P(PyxtonPlayMuteOption, SendsTheMutedChannelsVolumeAsZeroFromTheFirstPacket) {
    const MuteCase& c = GetParam();
    const TempDir dir;
    const std::string tune = Tune(dir);
    Pty port;
    ChildProcess play({{PYXTON_PLAY_BINARY, "--port", port.SlaveName(), "--mute", c.list, tune}, {}});
    ASSERT_TRUE(play.started());
    for (int i = 0; i < 2 * (kFrames - 1); ++i) {
        ASSERT_EQ(NextPacket(port), Shaped(i % (kFrames - 1) + 1, c.heard)) << "packet " << i;
    }
    play.SignalGroup(SIGINT);
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 10s)), 0);
}

INSTANTIATE_TEST_SUITE_P(Lists, PyxtonPlayMuteOption,
                         ::testing::Values(MuteCase{"a_and_c", "A,C", {false, true, false}},
                                           MuteCase{"envelope_driven_b", "b", {true, false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PyxtonPlayMuteUsage, AnythingButChannelLettersIsAUsageError) {
    const TempDir dir;
    const std::string tune = Tune(dir);
    for (const char* list : {"D", "A,", "A C", ""}) {
        const auto result =
            testsupport::RunCommand({PYXTON_PLAY_BINARY, "--port", "/nowhere", "--mute", list, tune});
        EXPECT_EQ(result.exitCode, 2) << '"' << list << '"';
        EXPECT_TRUE(result.output.starts_with("usage: pyxton-play")) << result.output;
    }
}

TEST(PyxtonPlayKeys, MuteAndSoloFromTheNextPacketOnAndTheTerminalRestoredAtTheEnd) {
    const TempDir dir;
    const std::string tune = Tune(dir);
    Pty port;
    Pty terminal(true, testsupport::PtySlave::AsOpened);
    const termios before = terminal.SlaveSettings();
    ASSERT_NE(before.c_lflag & ICANON, 0U);
    ChildProcess play({{PYXTON_PLAY_BINARY, "--port", port.SlaveName(), tune},
                       {},
                       terminal.SlaveName(),
                       -1,
                       terminal.SlaveName()});
    ASSERT_TRUE(play.started());
    ASSERT_EQ(port.ReadMaster(3 * 16, 20s).size(), 3U * 16U);

    const struct {
        const char* keys;
        std::array<bool, 3> heard;
    } steps[] = {
        {"1", {false, true, true}},  // mute A
        {"1", {true, true, true}},   // A back: the tune's values again
        {"b", {false, true, false}}, // solo B
        {"3b", {true, true, false}}, // C muted, solo off
    };
    std::array<bool, 3> heard{true, true, true};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("keys ") + step.keys);
        const std::array<bool, 3> expected = step.heard;
        ASSERT_EQ(::write(terminal.Master(), step.keys, std::strlen(step.keys)),
                  static_cast<ssize_t>(std::strlen(step.keys)));
        // Until the keys take effect, every packet is the earlier shaping;
        // once they have, every packet is the new one.
        int waited = 0;
        std::string packet = NextPacket(port);
        ASSERT_EQ(packet.size(), 16U);
        int frame = static_cast<unsigned char>(packet[0]);
        while (packet != Shaped(frame, expected)) {
            ASSERT_EQ(packet, Shaped(frame, heard)) << "a packet on the way";
            ASSERT_LT(++waited, kPacketsUntilAKeyShows) << "the keys changed nothing";
            packet = NextPacket(port);
            frame = static_cast<unsigned char>(packet[0]);
        }
        for (int i = 0; i < 10; ++i) {
            frame = frame % (kFrames - 1) + 1;
            ASSERT_EQ(NextPacket(port), Shaped(frame, expected)) << "packet " << i << " after the change";
        }
        heard = expected;
    }

    play.SignalGroup(SIGINT);
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 10s)), 0);
    const termios after = terminal.SlaveSettings();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "the terminal as it was";
    const std::string shown = terminal.ReadMasterAvailable();
    EXPECT_NE(shown.find("[mute C]"), std::string::npos) << shown;
}

} // namespace
