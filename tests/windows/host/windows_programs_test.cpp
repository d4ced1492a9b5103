// pyxton-play.exe and pyxton-convert.exe under Wine, seen from Linux: the
// test plays the board on a pseudo-terminal that Wine shows as a COM port,
// and types on a terminal that Wine shows as the console.

#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/asc_writer.h"
#include "tests/support/writers/ay_writer.h"
#include "tests/support/writers/psc_writer.h"
#include "tests/support/writers/pt2_writer.h"
#include "tests/support/writers/pt3_writer.h"
#include "tests/support/writers/sqt_writer.h"
#include "tests/support/writers/stc_writer.h"
#include "tests/support/writers/stp_writer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HarnessClock;
using testsupport::Pty;
using testsupport::TempDir;
using tune_test::ByteVector;

constexpr int kFrames = 6; // frame 0 and five that are played
constexpr std::size_t kPacket = 16;
const std::string kSilence("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);

// What scripts/windows.sh hands over: the Wine runner, the folder of the
// Windows programs, the COM port it mapped and the link it mapped it to.
struct Wine {
    std::string run;
    std::string bin;
    std::string port;
    std::string portLink;
    std::string linuxConvert;
};

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

const Wine& TheWine() {
    static const Wine wine{Setting("PYXTON_WINE_RUN"), Setting("PYXTON_WINDOWS_BIN"),
                           Setting("PYXTON_WINE_PORT"), Setting("PYXTON_WINE_PORT_LINK"),
                           Setting("PYXTON_LINUX_CONVERT")};
    return wine;
}

class UnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        const Wine& wine = TheWine();
        ASSERT_FALSE(wine.run.empty() || wine.bin.empty() || wine.port.empty() || wine.portLink.empty())
            << "run these tests through scripts/windows.sh test";
    }
};

// A Linux path as a Windows program names it: Wine's drive Z: is /.
std::string WinePath(const std::string& path) {
    return "Z:" + path;
}

std::vector<std::string> Program(const std::string& exe) {
    return {TheWine().run, TheWine().bin + "/" + exe};
}

// Points the mapped COM port at slave; the link is replaced in one step, so
// Wine never finds it missing.
void MapPort(const std::string& slave) {
    const std::string fresh = TheWine().portLink + ".new";
    fs::remove(fresh);
    fs::create_symlink(slave, fresh);
    fs::rename(fresh, TheWine().portLink);
}

std::string FrameBytes(int f) {
    std::string bytes;
    for (int reg = 0; reg < 14; ++reg) {
        bytes += static_cast<char>(reg == 0 ? f : (f * 31 + reg * 7 + 1) & 0xFF);
    }
    return bytes;
}

std::string Tune(const TempDir& dir, const std::string& name) {
    std::string bytes;
    for (int f = 0; f < kFrames; ++f) {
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

TEST_F(UnderWine, PyxtonPlayStreamsTheTunesFramesInWholePacketsOnTheGridThenSilenceOnSpaceAndEndsOnCtrlC) {
    const TempDir dir;
    const std::string tune = Tune(dir, "音楽.ayr");
    Pty port;
    Pty terminal(true, testsupport::PtySlave::AsOpened);
    MapPort(port.SlaveName());
    const std::string log = dir.Path("output.log");
    std::vector<std::string> argv = Program("pyxton-play.exe");
    argv.insert(argv.end(), {"--port", TheWine().port, WinePath(tune)});
    ChildProcess play({argv, {}, terminal.SlaveName(), -1, terminal.SlaveName()});
    ASSERT_TRUE(play.started());

    // Wine takes seconds to start; the grid is judged from the first packet.
    constexpr int kTimed = 50;
    ASSERT_EQ(port.ReadMaster(kPacket, 60s).size(), kPacket) << testsupport::ReadWholeFile(log);
    const auto first = HarnessClock::now();
    const std::string line = port.ReadMaster(kTimed * kPacket, 30s);
    const auto last = HarnessClock::now();
    ASSERT_EQ(line.size(), kTimed * kPacket);
    // Whole packets, each a frame of the tune in the tune's order.
    int frame = static_cast<unsigned char>(line[0]);
    for (int i = 0; i < kTimed; ++i) {
        ASSERT_EQ(line.substr(i * kPacket, kPacket), FrameBytes(frame) + "\x80\x7F") << "packet " << i;
        frame = frame % (kFrames - 1) + 1;
    }
    // Never a tick before its deadline: however late some come, 50 packets
    // after the first take at least 49 periods (less a millisecond for when
    // the first read woke).
    EXPECT_GE(last - first, (kTimed - 1) * 20ms - 1ms);

    // Space stops the tune: from some packet on, only silence. What the line
    // already holds, and Wine's console on a loaded machine, can put that
    // packet well back, so it is waited for, not counted to.
    ASSERT_EQ(::write(terminal.Master(), " ", 1), 1);
    const auto stopBy = HarnessClock::now() + 60s;
    while (port.ReadMaster(kPacket, 20s) != kSilence) {
        ASSERT_LT(HarnessClock::now(), stopBy) << "space did not stop the tune";
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(port.ReadMaster(kPacket, 20s), kSilence) << "packet " << i << " after the stop";
    }

    play.SignalGroup(SIGINT);
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 30s)), 0) << testsupport::ReadWholeFile(log);
    const std::string after = port.ReadMasterAvailable();
    EXPECT_EQ(after.size() % kPacket, 0U) << "a packet cut short at the end";
    for (std::size_t at = 0; at + kPacket <= after.size(); at += kPacket) {
        EXPECT_EQ(after.substr(at, kPacket), kSilence);
    }
}

TEST_F(UnderWine, PyxtonPlaySaysSoAndEndsWhenTheDeviceGoesAway) {
    const TempDir dir;
    Pty port;
    MapPort(port.SlaveName());
    const std::string log = dir.Path("output.log");
    std::vector<std::string> argv = Program("pyxton-play.exe");
    argv.insert(argv.end(), {"--port", TheWine().port, WinePath(Tune(dir, "six.ayr"))});
    ChildProcess play({argv, {}, log});
    ASSERT_EQ(port.ReadMaster(4 * kPacket, 60s).size(), 4 * kPacket) << testsupport::ReadWholeFile(log);

    // As a USB adapter pulled out: the line hangs up under the program.
    port.CloseSlave();
    port.CloseMaster();
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 60s)), 1) << testsupport::ReadWholeFile(log);
    EXPECT_NE(testsupport::ReadWholeFile(log).find("pyxton-play: lost " + TheWine().port +
                                                   ": the device has gone (was the board unplugged?)"),
              std::string::npos)
        << testsupport::ReadWholeFile(log);
}

// Wine does not make a COM port exclusive (a second CreateFile of the same
// port succeeds, where Windows' serial drivers refuse it), so the port held
// by another program cannot be shown here; the listing itself can.
TEST_F(UnderWine, PyxtonPlayListsTheMappedPortAndNoConsoleDevice) {
    Pty port;
    MapPort(port.SlaveName());
    std::vector<std::string> list = Program("pyxton-play.exe");
    list.emplace_back("--list");
    const testsupport::CommandResult listed = testsupport::RunCommand(list, {}, 60s);
    EXPECT_EQ(listed.exitCode, 0);
    // Text mode: a Windows program ends its lines with CR LF. COM1 is Wine's
    // name for /dev/ttyS0, which is no device in the tests' namespace.
    EXPECT_EQ(listed.output, TheWine().port + "\r\n");
}

struct FormatCase {
    const char* name;
    const char* file;
    std::function<ByteVector()> write;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertUnderWine : public UnderWine, public ::testing::WithParamInterface<FormatCase> {};

// Song 1 of a file that sets R0 = 1 and returns, for three frames.
ByteVector AyFile() {
    ay_test::Song song;
    song.name = "Title";
    song.length = 3;
    song.init = 0x8000;
    song.blocks = {{0x8000, {0x01, 0xFD, 0xFF, 0xAF, 0xED, 0x79, 0x06, 0xBF, 0x3E, 1, 0xED, 0x79, 0xC9}}};
    return ay_test::WriteAy({song});
}

ByteVector RegisterStream() {
    ByteVector bytes;
    for (const auto& frame : tune_test::ReferenceFrames(200)) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

TEST_P(ConvertUnderWine, PyxtonConvertWritesTheSameAyrAsTheLinuxBuild) {
    ASSERT_FALSE(TheWine().linuxConvert.empty());
    const TempDir dir;
    const std::string input = dir.Write(GetParam().file, GetParam().write());
    const std::string linuxAyr = dir.Path("linux.ayr");
    const std::string windowsAyr = dir.Path("windows.ayr");

    const testsupport::CommandResult onLinux =
        testsupport::RunCommand({TheWine().linuxConvert, input, linuxAyr});
    std::vector<std::string> argv = Program("pyxton-convert.exe");
    argv.insert(argv.end(), {WinePath(input), WinePath(windowsAyr)});
    const testsupport::CommandResult onWindows = testsupport::RunCommand(argv, {}, 60s);

    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.output;
    if (std::string(GetParam().name) == "Ay" && Setting("PYXTON_WINDOWS_AY_MACHINE") == "0") {
        // Built without libz80ex: the song is refused in plain words.
        EXPECT_EQ(onWindows.exitCode, 1);
        EXPECT_NE(
            onWindows.output.find("this build cannot play .ay songs: its Z80 emulator (libz80ex) is not "
                                  "part of it"),
            std::string::npos)
            << onWindows.output;
        return;
    }
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.output;
    const std::string expected = testsupport::ReadWholeFile(linuxAyr);
    EXPECT_GT(expected.size(), 14U);
    EXPECT_TRUE(testsupport::ReadWholeFile(windowsAyr) == expected) << "the .ayr files differ";
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, ConvertUnderWine,
    ::testing::Values(
        FormatCase{"Ym3", "tune.ym",
                   [] { return tune_test::WriteYmEarly("YM3!", tune_test::ReferenceFrames(200)); }},
        // The names Windows keeps in UTF-16 only.
        FormatCase{"Ym5JapaneseName", "音楽.ym",
                   [] { return tune_test::WriteYm(tune_test::ReferenceFrames(200)); }},
        FormatCase{"Ym5InLha", "tune.lzh", [] { return tune_test::ReadFixture("ym5_lh5_level1.lzh"); }},
        FormatCase{"Vtx", "tune.vtx",
                   [] {
                       return tune_test::WriteVtx(
                           tune_test::PackedBody(tune_test::ReadFixture("registers_lh5_level0.lzh")));
                   }},
        FormatCase{"Psg", "tune.psg", [] { return tune_test::WritePsg(tune_test::ReferenceFrames(200)); }},
        FormatCase{"Vgm", "tune.vgm", [] { return tune_test::WriteVgm(tune_test::ReferenceFrames(200)); }},
        FormatCase{"Vgz", "tune.vgz",
                   [] { return tune_test::Gzip(tune_test::WriteVgm(tune_test::ReferenceFrames(200))); }},
        FormatCase{"Pt3CyrillicName", "Ключ.pt3",
                   [] { return pt3_test::Write(pt3_test::BusyModule(3, 16)); }},
        FormatCase{"Pt2", "tune.pt2", [] { return pt2_test::Write(pt2_test::BusyModule(3, 16)); }},
        FormatCase{"Psc", "tune.psc", [] { return psc_test::Write(psc_test::BusyModule(3, 16)); }},
        FormatCase{"Asc", "tune.asc", [] { return asc_test::Write(asc_test::BusyModule(3, 16)); }},
        FormatCase{"Sqt", "tune.sqt", [] { return sqt_test::Write(sqt_test::BusyModule(3, 16)); }},
        FormatCase{"Stc", "tune.stc", [] { return stc_test::Write(stc_test::BusyModule(3, 16)); }},
        FormatCase{"Stp", "tune.stp", [] { return stp_test::Write(stp_test::BusyModule(3, 16)); }},
        FormatCase{"Ay", "tune.ay", AyFile}, FormatCase{"RegisterStream", "tune.ayr", RegisterStream}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
