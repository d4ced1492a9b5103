// The window, pyxton.exe, under Wine on a private X server, driven from
// Linux through xdotool: the test plays the board on a pseudo-terminal that
// Wine shows as a COM port.

#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HarnessClock;
using testsupport::Pty;
using testsupport::TempDir;

constexpr int kFrames = 6; // frame 0 and five that are played
constexpr std::size_t kPacket = 16;
const std::string kSilence("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);
constexpr const char* kMainTitle = "^Pyxton Ver\\. 1\\.3$";
constexpr const char* kDialogTitle = "^Open AY Registers Stream File\\.\\.\\.$";

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string FrameBytes(int f) {
    std::string bytes;
    for (int reg = 0; reg < 14; ++reg) {
        bytes += static_cast<char>(reg == 0 ? f : (f * 31 + reg * 7 + 1) & 0xFF);
    }
    return bytes;
}

class WindowUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(run_.empty() || bin_.empty() || portLink_.empty())
            << "run these tests through scripts/windows.sh test";
        ASSERT_TRUE(fs::exists(bin_ + "/pyxton.exe")) << "pyxton.exe is not built";
        const auto failed = x_.Start(dir_.Path("xvfb.log"));
        ASSERT_FALSE(failed) << *failed;
    }

    testsupport::CommandResult X(const std::vector<std::string>& argv) const {
        return testsupport::RunCommand(argv, {"DISPLAY=" + x_.Display()}, 60s);
    }

    // The id of the visible window whose title matches, "" when none comes
    // before the limit or the program ends.
    std::string FindWindow(const std::string& pattern, std::chrono::seconds limit) {
        const auto deadline = HarnessClock::now() + limit;
        for (;;) {
            const auto found = X({"xdotool", "search", "--onlyvisible", "--name", pattern});
            if (found.exitCode == 0 && !found.output.empty()) {
                return found.output.substr(0, found.output.find('\n'));
            }
            if (HarnessClock::now() >= deadline || (window_ && window_->Wait(HarnessClock::now()))) {
                return {};
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    // False when a window with this title is still up at the limit.
    bool WaitUntilGone(const std::string& pattern, std::chrono::seconds limit) {
        const auto deadline = HarnessClock::now() + limit;
        while (!FindWindow(pattern, 0s).empty()) {
            if (HarnessClock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // A click at a spot of the window's client area, where the form places
    // the button (group box offset plus the button's centre).
    bool Click(const std::string& window, int x, int y) const {
        return X({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y),
                  "click", "1"})
                   .exitCode == 0;
    }

    // The next packet that is not silence; "" if only silence comes (or
    // nothing) for as many packets.
    std::string NextSound(Pty& port, int packets) {
        for (int i = 0; i < packets; ++i) {
            const std::string packet = port.ReadMaster(kPacket, 30s);
            if (packet.size() != kPacket) {
                return {};
            }
            if (packet != kSilence) {
                return packet;
            }
        }
        return {};
    }

    std::string run_ = Setting("PYXTON_WINE_RUN");
    std::string bin_ = Setting("PYXTON_WINDOWS_BIN");
    std::string portLink_ = Setting("PYXTON_WINE_PORT_LINK");
    TempDir dir_;
    testsupport::XServer x_;
    std::unique_ptr<ChildProcess> window_;
};

TEST_F(WindowUnderWine, OffersTheMappedPortOpensItAndStreamsATuneLoadedThroughTheDialogInWholePackets) {
    std::string stream;
    for (int f = 0; f < kFrames; ++f) {
        stream += FrameBytes(f);
    }
    const std::string tune = dir_.Write("tune.ayr", stream);
    Pty port;
    {
        const std::string fresh = portLink_ + ".new";
        fs::remove(fresh);
        fs::create_symlink(port.SlaveName(), fresh);
        fs::rename(fresh, portLink_);
    }
    const std::string log = dir_.Path("pyxton.log");
    window_ = std::make_unique<ChildProcess>(
        ChildProcess::Setup{{run_, bin_ + "/pyxton.exe"}, {"DISPLAY=" + x_.Display()}, log});
    ASSERT_TRUE(window_->started());
    const std::string main = FindWindow(kMainTitle, 120s);
    ASSERT_FALSE(main.empty()) << "the window did not come up:\n" << testsupport::ReadWholeFile(log);

    // The port the list offers first is the only one there is, COM7: Open
    // sends silence to it from the next tick on.
    ASSERT_TRUE(Click(main, 8 + 102 + 29, 8 + 16 + 12));
    ASSERT_EQ(port.ReadMaster(kPacket, 60s), kSilence) << testsupport::ReadWholeFile(log);

    // Load File, the whole Windows name typed into Qt's dialog, and the tune
    // plays at once.
    ASSERT_TRUE(Click(main, 184 + 8 + 80, 8 + 16 + 12));
    const std::string dialog = FindWindow(kDialogTitle, 60s);
    ASSERT_FALSE(dialog.empty()) << "no file dialog:\n" << testsupport::ReadWholeFile(log);
    X({"xdotool", "windowfocus", "--sync", dialog});
    X({"xdotool", "key", "ctrl+a"});
    X({"xdotool", "type", "--delay", "20", "Z:" + tune});
    // The completion list under the name may take the first Return.
    for (int attempt = 0; attempt < 3 && !FindWindow(kDialogTitle, 0s).empty(); ++attempt) {
        X({"xdotool", "key", "Return"});
        WaitUntilGone(kDialogTitle, 10s);
    }
    ASSERT_TRUE(FindWindow(kDialogTitle, 0s).empty()) << "the file dialog stayed";

    // Whole packets from the first sound on, each a frame of the tune in the
    // tune's order, looping past frame 0.
    std::string packet = NextSound(port, 1500);
    ASSERT_FALSE(packet.empty()) << "only silence after the file was chosen:\n"
                                 << testsupport::ReadWholeFile(log);
    int frame = static_cast<unsigned char>(packet[0]);
    ASSERT_TRUE(frame >= 1 && frame < kFrames) << "not a frame of the tune";
    for (int i = 0; i < 3 * kFrames; ++i) {
        ASSERT_EQ(packet, FrameBytes(frame) + "\x80\x7F") << "packet " << i;
        frame = frame % (kFrames - 1) + 1;
        packet = port.ReadMaster(kPacket, 30s);
    }

    // Space stops the tune: from some packet on, only silence.
    X({"xdotool", "windowfocus", "--sync", main});
    X({"xdotool", "key", "space"});
    // What the line already holds can put that packet well back on a loaded
    // machine, so it is waited for, not counted to.
    const auto stopBy = HarnessClock::now() + 60s;
    while (port.ReadMaster(kPacket, 30s) != kSilence) {
        ASSERT_LT(HarnessClock::now(), stopBy) << "space did not stop the tune";
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(port.ReadMaster(kPacket, 30s), kSilence) << "packet " << i << " after the stop";
    }

    // Alt+F4 closes the window as Windows' own key does, and the program ends.
    X({"xdotool", "windowfocus", "--sync", main});
    X({"xdotool", "key", "alt+F4"});
    const std::optional<int> status = window_->Wait(HarnessClock::now() + 60s);
    ASSERT_TRUE(status) << "pyxton.exe did not end after Alt+F4";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << testsupport::ReadWholeFile(log);
}

} // namespace
