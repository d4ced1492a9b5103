// The window is closed while the program streams to the device.

#include "fault_fixture.h"

namespace faults {
namespace {

struct CloseCase {
    const char* name;
    // Bytes a second the device sends meanwhile; 0 for as fast as the line takes them.
    std::optional<std::size_t> flood;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowClose : public RealProgram, public ::testing::WithParamInterface<CloseCase> {};

// Expected: the program ends with exit status 0, promptly, and (checked on
// every case) prints no sanitizer report.
TEST_P(WindowClose, WhilePlayingWithThePortOpenTheProgramExitsZero) {
    const CloseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(OpenPort(*device_));
    ASSERT_NO_FATAL_FAILURE(PlayStream(*device_, "song.ayr", 500));

    std::mt19937 random(7);
    int line = 0;
    std::unique_ptr<Talker> talker;
    if (c.flood) {
        talker = std::make_unique<Talker>(*device_, *c.flood, [&random, &line](std::size_t n) {
            return Noise(n, random) + "\r\ndebug " + std::to_string(++line) + "\r\n";
        });
        device_->ReadPacketsFor(1s);
    }

    ASSERT_TRUE(app_->CloseMainWindow());
    const auto status = app_->WaitForExit(HarnessClock::now() + 30s);
    if (talker) {
        talker->Stop();
    }
    ASSERT_TRUE(status) << "the program did not end after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowClose,
                         ::testing::Values(CloseCase{"Playing", std::nullopt},
                                           CloseCase{"DeviceFloodsAtLineRate", LineBytesPerSecond},
                                           CloseCase{"DeviceFloodsFlatOut", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace faults
