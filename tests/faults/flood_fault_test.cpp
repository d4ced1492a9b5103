// The board floods the line with debug bytes while it plays.

#include "fault_fixture.h"

namespace faults {
namespace {

// Expected: while random bytes with no line end come at the line rate the
// program stays quiet, grows by no more than the text it keeps waiting for a
// line end (its receive buffer, twice over for a growing string), and sends
// every packet whole, in order and on time; ordinary CR LF lines afterwards
// change none of that.
TEST_F(RealProgram, AFloodWithoutLineEndsThenOrdinaryLinesLeavesItQuietBoundedAndOnCadence) {
    const auto flooding = Length("FLOOD", 5s, 60s);
    const int frames = static_cast<int>(flooding / 20ms) + 2000;
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(OpenPort(*device_));
    ASSERT_NO_FATAL_FAILURE(PlayStream(*device_, "song.ayr", frames));
    device_->ReadPacketsFor(1s);
    const long rssBefore = RssKiB();

    std::mt19937 random(20240501);
    Talker noise(*device_, LineBytesPerSecond, [&random](std::size_t n) { return Noise(n, random); });
    std::vector<Arrival> during;
    const double share = CpuShare([&] { during = device_->ReadPacketsFor(flooding); });
    noise.Stop();
    const long rssFlooded = RssKiB();
    const std::size_t kept = noise.Written();

    int line = 0;
    Talker lines(*device_, LineBytesPerSecond, [&line](std::size_t) {
        return "debug line " + std::to_string(++line) + " all is well\r\n";
    });
    const auto after = device_->ReadPacketsFor(3s);
    lines.Stop();
    const long rssAfter = RssKiB();

    std::cout << "flood of " << kept << " bytes over " << flooding.count() << " s: processor share " << share
              << ", resident size " << rssBefore << " -> " << rssFlooded << " -> " << rssAfter << " KiB\n";
    ASSERT_TRUE(app_->Running());
    EXPECT_GE(kept, LineBytesPerSecond * static_cast<std::size_t>(flooding.count()) / 2)
        << "the flood did not get out";
    EXPECT_LT(share, QuietShare);
    const long boundKiB = static_cast<long>(2 * kept / 1024) + NoiseKiB;
    EXPECT_LE(rssFlooded - rssBefore, boundKiB);
    EXPECT_LE(rssAfter - rssBefore, boundKiB);

    const auto onCadence = [frames](const char* stretch, const std::vector<Arrival>& arrivals,
                                    std::chrono::seconds span) {
        SCOPED_TRACE(stretch);
        const LineSummary s = Summarise(arrivals, frames);
        EXPECT_EQ(s.broken, 0U);
        EXPECT_EQ(s.silence, 0U);
        EXPECT_EQ(s.outOfOrder, 0U);
        EXPECT_EQ(s.skipped, 0U);
        // A held-up tick shows as a gap or as packets missing from the count.
        EXPECT_GE(s.packets, static_cast<std::size_t>(span / 20ms) * 8 / 10);
        EXPECT_LT(s.longestGap, 1s);
    };
    onCadence("flood", during, flooding);
    onCadence("lines", after, 3s);
}

} // namespace
} // namespace faults
