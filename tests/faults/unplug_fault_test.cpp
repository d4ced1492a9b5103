// The board is pulled out while it plays, then plugged in again.

#include "fault_fixture.h"

namespace faults {
namespace {

// Expected: the program keeps running and stays quiet on the dead line
// (nothing spins on the hang-up); Close returns and gives Open back; a new
// device under the same name opens, and Play starts the kept stream again
// from frame 1.
TEST_F(RealProgram, UnpluggedWhilePlayingKeepsRunningQuietlyThenClosesAndWorksWithTheDeviceBack) {
    const auto unplugged = Length("UNPLUG", 4s, 60s);
    constexpr int frames = 200;
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(OpenPort(*device_));
    ASSERT_NO_FATAL_FAILURE(PlayStream(*device_, "song.ayr", frames));

    device_->Unplug();
    const double share = CpuShare([&] { std::this_thread::sleep_for(unplugged); });
    ASSERT_TRUE(app_->Running()) << "the program ended after the hang-up";
    EXPECT_LT(share, QuietShare) << "share of a processor over " << unplugged.count()
                                 << " s after the hang-up";

    // Close works: the program comes back from it and Open takes a click again.
    ASSERT_TRUE(app_->Click(AppHarness::Button::Close));
    DeviceEnd replugged;
    ASSERT_TRUE(app_->RepointPort(replugged.SlaveName()));
    ASSERT_NO_FATAL_FAILURE(OpenPort(replugged));
    EXPECT_TRUE(app_->FindBox(0ms).empty()) << "a message box came up";

    ASSERT_TRUE(app_->Click(AppHarness::Button::Play));
    const auto packets = replugged.ReadPackets(HarnessClock::now() + 20s, [](const auto& p) {
        return std::count_if(p.begin(), p.end(),
                             [](const Arrival& a) { return FrameOf(a.bytes).has_value(); }) >= 3;
    });
    const auto first = std::find_if(packets.begin(), packets.end(),
                                    [](const Arrival& a) { return FrameOf(a.bytes).has_value(); });
    ASSERT_NE(first, packets.end()) << "no frames after Play on the new device";
    EXPECT_EQ(FrameOf(first->bytes), 1);
    const LineSummary line = Summarise(packets, frames);
    EXPECT_EQ(line.broken, 0U);
    EXPECT_EQ(line.outOfOrder, 0U);
    EXPECT_EQ(line.skipped, 0U);
}

} // namespace
} // namespace faults
