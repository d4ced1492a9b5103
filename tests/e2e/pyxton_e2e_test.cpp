// The real pyxton under Xvfb: open the port that discovery lists, load a file
// through the real file dialog, check the packets on the line, close.

#include "tests/support/app_harness.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::AppHarness;
using testsupport::Arrival;
using testsupport::DeviceEnd;
using testsupport::HarnessClock;

std::string Silence() {
    return std::string("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);
}

std::string MakeStream(int frames) {
    std::string stream;
    for (int frame = 0; frame < frames; ++frame) {
        for (int reg = 0; reg < 14; ++reg) {
            stream += static_cast<char>(frame * 16 + reg);
        }
    }
    return stream;
}

std::string Frame(const std::string& stream, int frame) {
    return stream.substr(static_cast<std::size_t>(frame) * 14, 14) + "\x80\x7F";
}

std::vector<std::string> Bytes(const std::vector<Arrival>& arrivals) {
    std::vector<std::string> packets;
    std::transform(arrivals.begin(), arrivals.end(), std::back_inserter(packets),
                   [](const Arrival& a) { return a.bytes; });
    return packets;
}

class PyxtonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testsupport::WhyTheRealProgramCannotRun(PYXTON_BINARY)) {
            GTEST_SKIP() << *why;
        }
        device_ = std::make_unique<DeviceEnd>();
        AppHarness::Options options;
        options.binary = PYXTON_BINARY;
        options.tsanSuppressions = PYXTON_QT_TSAN_SUPPRESSIONS;
        app_ = std::make_unique<AppHarness>(std::move(options));
    }

    void TearDown() override {
        if (app_ && HasFailure()) {
            app_->Kill();
            std::cerr << "pyxton's output:\n" << app_->Output() << '\n';
        }
    }

    // Whole packets from the line, as many as come before the deadline or
    // until enough() holds.
    std::vector<std::string> ReadPackets(HarnessClock::time_point deadline,
                                         const std::function<bool(const std::vector<std::string>&)>& enough) {
        return Bytes(
            device_->ReadPackets(deadline, [&](const std::vector<Arrival>& p) { return enough(Bytes(p)); }));
    }

    std::unique_ptr<DeviceEnd> device_;
    std::unique_ptr<AppHarness> app_;
};

TEST_F(PyxtonEndToEnd, OpensTheListedPortLoadsAFileThroughTheDialogAndStreamsItsFrames) {
    const std::string stream = MakeStream(3);
    const std::filesystem::path song = app_->Files() / "song.ayr";
    std::ofstream(song, std::ios::binary) << stream;

    const auto failed = app_->Start(device_->SlaveName());
    ASSERT_FALSE(failed) << *failed;

    // Open: silence from the next tick on.
    ASSERT_TRUE(app_->Click(AppHarness::Button::Open));
    auto packets = ReadPackets(HarnessClock::now() + 10s, [](const auto& p) { return !p.empty(); });
    ASSERT_FALSE(packets.empty()) << "nothing on the line after Open";
    EXPECT_EQ(packets.front(), Silence());

    // Load File, then the whole name typed into the dialog.
    ASSERT_EQ(app_->ChooseFile(song.string()), AppHarness::DialogEnd::Accepted) << "the file dialog stayed";

    // Playback starts at once with frame 1; frames 1 and 2 then alternate.
    const std::string one = Frame(stream, 1);
    const std::string two = Frame(stream, 2);
    packets = ReadPackets(HarnessClock::now() + 10s, [&](const auto& p) {
        const auto first = std::find(p.begin(), p.end(), one);
        return std::distance(first, p.end()) >= 4;
    });
    for (const std::string& packet : packets) {
        EXPECT_TRUE(packet.ends_with("\x80\x7F"));
    }
    const auto first = std::find(packets.begin(), packets.end(), one);
    ASSERT_GE(std::distance(first, packets.end()), 4) << "no frames on the line";
    EXPECT_TRUE(std::all_of(packets.begin(), first, [](const auto& p) { return p == Silence(); }));
    EXPECT_EQ(std::vector<std::string>(first, first + 4), (std::vector<std::string>{one, two, one, two}));

    ASSERT_TRUE(app_->CloseMainWindow());
    const auto status = app_->WaitForExit(HarnessClock::now() + 15s);
    ASSERT_TRUE(status) << "pyxton did not end after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

} // namespace

namespace {

// A program that ends before its window shows is reported as ended, with
// what it printed, as soon as it has ended: the harness does not wait out
// the time a slow start would be given.
TEST(Harness, SaysAtOnceThatTheProgramHasEnded) {
    if (const auto why = testsupport::WhyTheRealProgramCannotRun(PYXTON_BINARY)) {
        GTEST_SKIP() << *why;
    }
    DeviceEnd device;
    AppHarness::Options options;
    options.binary = "/bin/false";
    AppHarness app(std::move(options));

    const auto failed = app.Start(device.SlaveName());

    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("the program has exited; the X server still runs"), std::string::npos) << *failed;
}

} // namespace
