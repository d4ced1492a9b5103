// The real pyxton-play on a pseudo-terminal: the test holds the master and
// plays the board.

#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/ay_writer.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HarnessClock;
using testsupport::Pty;

constexpr int kFrameSize = 14;
constexpr int kFrames = 6; // frame 0 and five that are played
const std::string kSilence("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);

std::string FrameBytes(int f) {
    std::string bytes;
    for (int reg = 0; reg < kFrameSize; ++reg) {
        bytes += static_cast<char>(reg == 0 ? f : (f * 31 + reg * 7 + 1) & 0xFF);
    }
    return bytes;
}

using testsupport::TempDir;

// A register stream of the given frames, frame f carrying f in R0.
std::string Tune(const TempDir& dir, const std::string& name, int frames) {
    std::string bytes;
    for (int f = 0; f < frames; ++f) {
        bytes += FrameBytes(f);
    }
    return dir.Write(name, bytes);
}

std::optional<int> ExitCode(const std::optional<int>& status) {
    if (status && WIFEXITED(*status)) {
        return WEXITSTATUS(*status);
    }
    return std::nullopt;
}

std::vector<std::string> Packets(const std::string& bytes) {
    std::vector<std::string> packets;
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        packets.push_back(bytes.substr(at, 16));
    }
    return packets;
}

struct StopCase {
    const char* name;
    int signal;
    std::vector<std::string> options;
    // Started under nohup: a hang-up first, which must change nothing.
    bool underNohup = false;
};

class PyxtonPlayStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(PyxtonPlayStops, PlaysFramesInOrderLoopingThenSilenceAndNothingAfterTheStopRequest) {
    const TempDir dir;
    const std::string tune = Tune(dir, "six.ayr", kFrames);
    Pty port;
    const std::string log = dir.Path("output.log");
    std::vector<std::string> argv{PYXTON_PLAY_BINARY, "--port", port.SlaveName()};
    if (GetParam().underNohup) {
        argv.insert(argv.begin(), "nohup");
    }
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    argv.push_back(tune);
    ChildProcess play({argv, {}, log});
    ASSERT_TRUE(play.started());

    // Twice round the tune and a bit.
    std::string line = port.ReadMaster(12 * 16, 20s);
    ASSERT_EQ(line.size(), 12U * 16U) << testsupport::ReadWholeFile(log);
    termios settings{};
    ASSERT_EQ(::tcgetattr(port.Slave(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), B19200);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0U);

    if (GetParam().underNohup) {
        play.SignalGroup(SIGHUP);
        // A stop takes about 100 ms; it has long ended by then if it began.
        ASSERT_FALSE(play.Wait(HarnessClock::now() + 1s).has_value()) << "a hang-up under nohup ended it";
        const std::string more = port.ReadMaster(3 * 16, 10s);
        ASSERT_EQ(more.size(), 3U * 16U) << "the line after a hang-up under nohup";
        line += more;
    }
    play.SignalGroup(GetParam().signal);
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 10s)), 0);
    line += port.ReadMasterAvailable();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(port.ReadMasterAvailable(), "") << "the line after the program ended";

    std::size_t frames = 0;
    std::size_t silences = 0;
    for (const std::string& packet : Packets(line)) {
        if (packet == kSilence) {
            ++silences;
            continue;
        }
        ASSERT_EQ(silences, 0U) << "a frame after the silence";
        const int expected = static_cast<int>(frames % (kFrames - 1)) + 1;
        ASSERT_EQ(packet, FrameBytes(expected) + "\x80\x7F") << "packet " << frames;
        ++frames;
    }
    EXPECT_EQ(line.size() % 16, 0U);
    EXPECT_GE(frames, 12U);
    // 100 ms of silence is five packets; a loaded machine may skip a tick or two.
    EXPECT_GE(silences, 2U);
    EXPECT_EQ(testsupport::ReadWholeFile(log), "") << "nothing is printed when not on a terminal";
}

INSTANTIATE_TEST_SUITE_P(Signals, PyxtonPlayStops,
                         ::testing::ValuesIn(std::vector<StopCase>{
                             {"ctrl_c", SIGINT, {}},
                             {"sigterm", SIGTERM, {}},
                             {"terminal_hang_up", SIGHUP, {}},
                             {"hang_up_under_nohup_then_ctrl_c", SIGINT, {}, true},
                             {"busy_wait_ctrl_c", SIGINT, {"--busy-wait"}},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PyxtonPlayLosesItsBoard, UnpluggedMidTuneEndsWithOneLineAndExitOne) {
    const TempDir dir;
    const std::string tune = Tune(dir, "six.ayr", kFrames);
    Pty port;
    const std::string log = dir.Path("output.log");
    ChildProcess play({{PYXTON_PLAY_BINARY, "--port", port.SlaveName(), tune}, {}, log});
    ASSERT_TRUE(play.started());
    ASSERT_EQ(port.ReadMaster(3 * 16, 20s).size(), 3U * 16U) << testsupport::ReadWholeFile(log);

    port.CloseMaster();
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 10s)), 1);
    EXPECT_EQ(testsupport::ReadWholeFile(log),
              "pyxton-play: lost " + port.SlaveName() + ": the device has gone (was the board unplugged?)\n");
}

struct TerminalCase {
    const char* name;
    bool ymTune; // a YM5 tune with a title, else a register stream named six.ayr
    const char* shown;
};

class PyxtonPlayOnATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(PyxtonPlayOnATerminal, RedrawsOneStatusLineAtMostTenTimesASecond) {
    const TerminalCase& c = GetParam();
    const TempDir dir;
    tune_test::YmOptions ym;
    ym.title = "Our Own Tune";
    const std::string tune =
        c.ymTune ? dir.Write("tune.ym", tune_test::WriteYm(tune_test::ReferenceFrames(200), ym))
                 : Tune(dir, "six.ayr", kFrames);
    Pty port;
    Pty terminal;
    const auto started = HarnessClock::now();
    ChildProcess play({{PYXTON_PLAY_BINARY, "--port", port.SlaveName(), tune}, {}, terminal.SlaveName()});
    ASSERT_TRUE(play.started());
    ASSERT_EQ(port.ReadMaster(40 * 16, 20s).size(), 40U * 16U);
    play.SignalGroup(SIGINT);
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 10s)), 0);
    const double seconds = std::chrono::duration<double>(HarnessClock::now() - started).count();

    const std::string shown = terminal.ReadMasterAvailable();
    const auto redraws = static_cast<double>(std::count(shown.begin(), shown.end(), '\r'));
    EXPECT_GE(redraws, 1);
    EXPECT_LE(redraws, seconds * 10 + 1) << shown;
    EXPECT_NE(shown.find(std::string("\r") + c.shown), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("%\x1b[K\n")) << ::testing::PrintToString(shown.substr(shown.size() - 8));
}

INSTANTIATE_TEST_SUITE_P(Tunes, PyxtonPlayOnATerminal,
                         ::testing::Values(TerminalCase{"register_stream", false, "six.ayr  00:00 / 00:00  "},
                                           TerminalCase{"tune_with_a_title", true, "Our Own Tune  00:0"}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Setup { None, FolderAsFile, FifoAsFile, PortLocked, BrokenYm };

struct FailCase {
    const char* name;
    int frames; // the tune's frames; -1 for no tune file
    Setup setup;
    bool portExists;
    const char* reason; // what the one line on standard error says, after the program's name
    bool whole = true;  // the whole reason, or how it begins
};

class PyxtonPlayFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(PyxtonPlayFails, WithOneLineOnStandardErrorAndExitOne) {
    const FailCase& c = GetParam();
    const TempDir dir;
    std::string file = dir.Path("tune.ayr");
    if (c.frames >= 0) {
        file = Tune(dir, "tune.ayr", c.frames);
    } else if (c.setup == Setup::FolderAsFile) {
        std::filesystem::create_directory(file);
    } else if (c.setup == Setup::FifoAsFile) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (c.setup == Setup::BrokenYm) {
        tune_test::ByteVector ym = tune_test::WriteYm(tune_test::ReferenceFrames(50));
        ym.resize(ym.size() / 2);
        file = dir.Write("tune.ym", ym);
    }
    Pty port;
    if (c.setup == Setup::PortLocked) {
        ASSERT_EQ(::flock(port.Slave(), LOCK_EX | LOCK_NB), 0);
    }
    const std::string portName = c.portExists ? port.SlaveName() : dir.Path("no-such-port");
    const auto result = testsupport::RunCommand({PYXTON_PLAY_BINARY, "--port", portName, file});

    std::string reason = c.reason;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"FILE", file}, {"PORT", portName}}) {
        if (const auto at = reason.find(key); at != std::string::npos) {
            reason.replace(at, key.size(), value);
        }
    }
    EXPECT_EQ(result.exitCode, 1);
    if (c.whole) {
        EXPECT_EQ(result.output, "pyxton-play: " + reason + "\n");
    } else {
        EXPECT_TRUE(result.output.starts_with("pyxton-play: " + reason)) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        EXPECT_TRUE(result.output.ends_with("\n")) << result.output;
    }
    EXPECT_EQ(port.ReadMasterAvailable(), "") << "nothing reaches the line";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PyxtonPlayFails,
    ::testing::Values(
        FailCase{"missing_file", -1, Setup::None, true, "FILE: No such file or directory"},
        FailCase{"folder_without_tunes", -1, Setup::FolderAsFile, true, "FILE: no tunes in this folder"},
        FailCase{"fifo", -1, Setup::FifoAsFile, true, "FILE: not a regular file"},
        FailCase{"empty_file", 0, Setup::None, true,
                 "FILE: too short to play: a tune needs at least two frames"},
        FailCase{"one_frame", 1, Setup::None, true,
                 "FILE: too short to play: a tune needs at least two frames"},
        FailCase{"truncated_tune", -1, Setup::BrokenYm, true, "FILE: Cannot play this file: ", false},
        FailCase{"missing_port", kFrames, Setup::None, false, "cannot open PORT: No such file or directory"},
        FailCase{"port_in_use", kFrames, Setup::PortLocked, true,
                 "cannot open PORT: Device or resource busy"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// --song reaches the tune reader: a song the file does not hold is the
// reader's reason, a number that is no song number is a usage error.
TEST(PyxtonPlaySong, ChosenSongMustBeInTheFile) {
    const TempDir dir;
    ay_test::Song song;
    song.length = 5;
    song.init = 0x8000;
    // LD BC,FFFD; XOR A; OUT (C),A; LD B,BF; LD A,1; OUT (C),A; RET
    song.blocks = {{0x8000, {0x01, 0xFD, 0xFF, 0xAF, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x01, 0xED, 0x79, 0xC9}}};
    const std::string file = dir.Write("songs.ay", ay_test::WriteAy({song, song}));
    Pty port;

    const auto missing =
        testsupport::RunCommand({PYXTON_PLAY_BINARY, "--port", port.SlaveName(), "--song", "3", file});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "pyxton-play: " + file +
                                  ": Cannot play this file: the file holds 2 songs; there is no song 3.\n");

    const auto zero =
        testsupport::RunCommand({PYXTON_PLAY_BINARY, "--port", port.SlaveName(), "--song=0", file});
    EXPECT_EQ(zero.exitCode, 2);
    EXPECT_EQ(port.ReadMasterAvailable(), "") << "nothing reaches the line";
}

} // namespace
