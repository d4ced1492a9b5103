// Another program takes the port between discovery and Open.

#include "fault_fixture.h"

#include <sys/file.h>

namespace faults {
namespace {

// Expected: Open brings up the standard exception report (a box with the
// program's title; its text is checked at the window, where it can be read),
// nothing goes out on the line, and Open works once the other program has
// let go.
TEST_F(RealProgram, APortTakenAfterDiscoveryIsReportedAndOpensOnceFreed) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    // The test stands for the other program: it holds the device's lock.
    testsupport::HarnessFd holder(
        ::open(device_->SlaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(holder.get(), 0);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE(app_->Click(AppHarness::Button::Open));
    const std::string box = app_->FindBox(20s);
    ASSERT_FALSE(box.empty()) << "no exception report came up";
    EXPECT_TRUE(device_->ReadPacketsFor(1s).empty()) << "packets went out on a port that did not open";
    ASSERT_TRUE(app_->DismissBox(box));

    holder.reset();
    ASSERT_NO_FATAL_FAILURE(OpenPort(*device_));
    EXPECT_TRUE(app_->FindBox(0ms).empty()) << "a second report came up";
}

} // namespace
} // namespace faults
