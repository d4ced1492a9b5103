// The board's clock in the real pyxton-play: each tune's periods, read at the
// board's end of a pseudo-terminal, are those rescaled for the clock given.

#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tune_writers.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HarnessClock;
using testsupport::Pty;
using testsupport::TempDir;

// At 2 MHz: tone periods 1000, 300 and 4095, noise 20, envelope 5000.
constexpr tune_test::Frame kTuneFrame{0xE8, 0x03, 0x2C, 0x01, 0xFF, 0x0F, 20,
                                      0x38, 0x0F, 0x10, 0x0A, 0x88, 0x13, 0x0E};

// kTuneFrame's periods as given, mixer, levels and shape as they are.
std::string Packet(int a, int b, int c, int noise, int envelope) {
    std::string packet(kTuneFrame.begin(), kTuneFrame.end());
    const int tones[] = {a, b, c};
    for (int channel = 0; channel < 3; ++channel) {
        packet[2 * channel] = static_cast<char>(tones[channel] & 0xFF);
        packet[2 * channel + 1] = static_cast<char>(tones[channel] >> 8);
    }
    packet[6] = static_cast<char>(noise);
    packet[11] = static_cast<char>(envelope & 0xFF);
    packet[12] = static_cast<char>(envelope >> 8);
    return packet + "\x80\x7F";
}

std::optional<int> ExitCode(const std::optional<int>& status) {
    if (status && WIFEXITED(*status)) {
        return WEXITSTATUS(*status);
    }
    return std::nullopt;
}

struct ClockCase {
    const char* name;
    std::vector<std::string> clock; // the option, if any
    bool registerStream;            // the tune's frame as an .ayr rather than a 2 MHz YM
    std::string packet;
};

class PyxtonPlayClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PyxtonPlayClock, SendsTheTunesPeriodsRescaledForTheBoardsClock) {
    const ClockCase& c = GetParam();
    const TempDir dir;
    const std::vector<tune_test::Frame> frames{kTuneFrame};
    tune_test::YmOptions ym;
    ym.clockHz = 2'000'000;
    // An .ayr's frame 0 is never sent.
    const std::string tune =
        c.registerStream
            ? dir.Write("tune.ayr", std::string(14, '\0') + std::string(kTuneFrame.begin(), kTuneFrame.end()))
            : dir.Write("tune.ym", tune_test::WriteYm(frames, ym));
    Pty port;
    std::vector<std::string> argv{PYXTON_PLAY_BINARY, "--port", port.SlaveName()};
    argv.insert(argv.end(), c.clock.begin(), c.clock.end());
    argv.push_back(tune);
    ChildProcess play({argv, {}});
    ASSERT_TRUE(play.started());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(port.ReadMaster(16, 10s), c.packet) << "packet " << i;
    }
    play.SignalGroup(SIGINT);
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 10s)), 0);
}

// period x board / 2 MHz, rounded to nearest, kept within the registers.
INSTANTIATE_TEST_SUITE_P(
    Clocks, PyxtonPlayClock,
    ::testing::Values(
        ClockCase{"none_given", {}, false, Packet(1000, 300, 4095, 20, 5000)},
        ClockCase{"zx_spectrum", {"--clock", "1773400"}, false, Packet(887, 266, 3631, 18, 4434)},
        ClockCase{"amstrad_cpc", {"--clock=1,000,000"}, false, Packet(500, 150, 2048, 10, 2500)},
        ClockCase{"four_megahertz", {"--clock", "4000000"}, false, Packet(2000, 600, 4095, 31, 10000)},
        ClockCase{"register_stream", {"--clock", "1000000"}, true, Packet(1000, 300, 4095, 20, 5000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PyxtonPlayClockUsage, AClockOutsideOneToFourMegahertzIsAUsageError) {
    const TempDir dir;
    const std::string tune = dir.Write("tune.ayr", std::string(28, '\0'));
    for (const char* clock : {"999999", "4000001", "2 MHz", ""}) {
        const auto result =
            testsupport::RunCommand({PYXTON_PLAY_BINARY, "--port", "/nowhere", "--clock", clock, tune});
        EXPECT_EQ(result.exitCode, 2) << '"' << clock << '"';
        EXPECT_TRUE(result.output.starts_with("usage: pyxton-play")) << result.output;
    }
}

} // namespace
