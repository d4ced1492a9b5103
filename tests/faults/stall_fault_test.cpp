// The board stops reading the line for a while, then reads again.

#include "fault_fixture.h"

namespace faults {
namespace {

// Expected: the tick is never held up, so once the line is read again the
// newest frame is the one due by the clock, not one late by the stall; what
// waits for the device stays bounded (the port's 8 KiB output queue); and
// every packet read afterwards is whole (16 bytes ending 80 7F) with the
// frames in the stream's order, whole packets dropped where the queue was
// full and none split.
TEST_F(RealProgram, ADeviceThatStopsReadingNeverHoldsUpTheTickAndGetsWholePacketsInOrderAfterwards) {
    const auto stalled = Length("STALL", 5s, 30s);
    const int frames = static_cast<int>((stalled + 60s) / 20ms);
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(OpenPort(*device_));
    ASSERT_NO_FATAL_FAILURE(PlayStream(*device_, "song.ayr", frames));
    const auto before = device_->ReadPacketsFor(1s);
    ASSERT_FALSE(before.empty());
    const Arrival reference = before.back();
    ASSERT_TRUE(FrameOf(reference.bytes));
    const long rssBefore = RssKiB();

    std::this_thread::sleep_for(stalled);
    const long rssStalled = RssKiB();
    ASSERT_TRUE(app_->Running());

    // What the kernel and the port kept comes at once; then the line runs at
    // the clock's pace again.
    auto after = device_->ReadPacketsFor(4s);
    ASSERT_FALSE(after.empty()) << "nothing on the line once it was read again";
    std::vector<Arrival> all = before;
    all.insert(all.end(), after.begin(), after.end());
    const LineSummary s = Summarise(all, frames);
    std::cout << "stall of " << stalled.count() << " s: " << s.packets << " packets, " << s.skipped
              << " frames dropped whole; resident size " << rssBefore << " -> " << rssStalled << " KiB\n";
    EXPECT_EQ(s.broken, 0U);
    EXPECT_EQ(s.silence, 0U);
    EXPECT_EQ(s.outOfOrder, 0U);
    EXPECT_EQ(device_->PartialBytes(), 0U) << "a packet was cut";

    // The newest frame against the clock: frame numbers advance one per
    // 20 ms from the reference on. A tick held up by the stall would lag by
    // the stall's length.
    const Arrival& newest = after.back();
    ASSERT_TRUE(FrameOf(newest.bytes));
    const auto due = *FrameOf(reference.bytes) + static_cast<int>((newest.at - reference.at) / 20ms);
    const int lag = due - *FrameOf(newest.bytes);
    EXPECT_LT(std::abs(lag), static_cast<int>(stalled / 20ms) / 2)
        << "frame " << *FrameOf(newest.bytes) << " came when frame " << due << " was due";

    EXPECT_LE(rssStalled - rssBefore, 8 + NoiseKiB);
}

} // namespace
} // namespace faults
