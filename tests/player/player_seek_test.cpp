// The tune's own loop frame, playing a tune once, and seeking.

#include "player_fixture.h"
#include "tests/support/tune_writers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace player_test;
using ::testing::ElementsAre;

// Stream frame f carries f in R0 and shape[f] in R13; frame 0 is never sent,
// so its envelope write must never count.
std::string EnvelopeStream(const std::vector<std::uint8_t>& shapes) {
    std::string bytes;
    for (std::size_t f = 0; f < shapes.size(); ++f) {
        // Every register other than R0 and R13 is 0x01, so two frames differ only where the test
        // sets them.
        std::string frame(14, '\x01');
        frame[0] = static_cast<char>(f);
        frame[13] = static_cast<char>(shapes[f]);
        bytes += frame;
    }
    return bytes;
}

// Builds the packet expected first after a seek: the frame's own bytes, with R13 (byte 13)
// replaced by the envelope shape the player is expected to carry forward.
std::string WithShape(std::string packet, std::uint8_t shape) {
    packet[13] = static_cast<char>(shape);
    return packet;
}

TEST_F(PlayerTest, ATuneRepeatsFromItsLoopFrameSoItsIntroPlaysOnce) {
    const std::vector<tune_test::Frame> frames = tune_test::ReferenceFrames(8);
    tune_test::YmOptions ym;
    ym.loopFrame = 3;
    const tune_test::ByteVector bytes = tune_test::WriteYm(tune_test::ReferenceFrames(8), ym);
    LoadNew("looped.ym", std::string(bytes.begin(), bytes.end()));
    player.PortOpen = true;
    Forget();
    // Eighteen ticks cover the eight frames once, then two passes over tune frames 3 to 7, five
    // frames each.
    for (int tick = 0; tick < 8 + 5 + 5; ++tick) {
        player.TimerTick();
    }
    std::vector<std::string> expected;
    // Tune frame j is expected on the line as its fourteen bytes followed by the two trailer
    // bytes.
    for (std::size_t j : {0, 1, 2, 3, 4, 5, 6, 7, 3, 4, 5, 6, 7, 3, 4, 5, 6, 7}) {
        expected.push_back(std::string(frames[j].begin(), frames[j].end()) + "\x80\x7F");
    }
    EXPECT_EQ(sent.Take(), expected);
    EXPECT_EQ(player.Facts().loopFrame, 4) << "tune frame 3 is stream frame 4";
}

TEST_F(PlayerTest, PlayedOnceTheTuneEndsWithSilenceAndSaysSoOnce) {
    const std::string bytes = StreamBytes(4 * 14);
    LoadNew("three.ayr", bytes);
    player.SetPlayOnce(true);
    player.PortOpen = true;
    Forget();
    // Stream frame 0 is never sent, so three ticks send frames 1 to 3, and the last two ticks find
    // the tune over and send silence.
    for (int tick = 0; tick < 5; ++tick) {
        player.TimerTick();
    }
    EXPECT_THAT(sent.Take(), ElementsAre(FramePacket(bytes, 1), FramePacket(bytes, 2), FramePacket(bytes, 3),
                                         kSilence, kSilence));
    EXPECT_FALSE(player.Playing());
    view.log.clear();
    // The end is reported through a posted call, so it reaches the log only once the posted calls
    // run.
    view.RunPosted();
    EXPECT_EQ(std::count(view.log.begin(), view.log.end(), "ended"), 1);
    EXPECT_EQ(player.StreamPos(), 0);
}

TEST_F(PlayerTest, AnEndOvertakenByTheUserIsNotReported) {
    const std::string bytes = StreamBytes(3 * 14);
    LoadNew("two.ayr", bytes);
    player.SetPlayOnce(true);
    player.PortOpen = true;
    player.TimerTick();
    player.TimerTick();
    player.TimerTick(); // the end
    player.Play();      // pressed before the main thread heard of the end
    view.log.clear();
    // Play has already run when the posted end notice runs, so that notice must neither log ended
    // nor stop playback.
    view.RunPosted();
    EXPECT_THAT(view.log, ::testing::Not(::testing::Contains("ended")));
    EXPECT_TRUE(player.Playing());
}

struct SeekCase {
    const char* name;
    std::vector<std::uint8_t> shapes; // R13 of stream frames 0..N-1
    std::int64_t seekTo;              // tune frame, 0-based
    int firstFrame;                   // stream frame sent first
    std::uint8_t firstShape;          // its R13 on the line
};

class Seek : public PlayerTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, GoesOnFromTheFrameWithTheEnvelopeShapeLastWritten) {
    const SeekCase& c = GetParam();
    const std::string bytes = EnvelopeStream(c.shapes);
    LoadNew("envelope.ayr", bytes);
    player.PortOpen = true;
    // One tick first, so the seek happens during playback; Forget then drops that packet and the
    // log.
    player.TimerTick();
    Forget();

    player.Seek(c.seekTo);
    player.TimerTick();
    player.TimerTick();
    // After the last stream frame playback wraps to stream frame 1, not 0. In
    // past_the_end_is_the_last_frame the first frame is 3 of four, so the second is 1.
    const int second = c.firstFrame + 1 < static_cast<int>(c.shapes.size()) ? c.firstFrame + 1 : 1;
    EXPECT_THAT(sent.Take(), ElementsAre(WithShape(FramePacket(bytes, c.firstFrame), c.firstShape),
                                         FramePacket(bytes, second)));
}

// In these cases a frame whose R13 is N counts as writing no shape. Seeking to tune frame 1 lands
// on stream frame 2, whose own R13 is N, so the 0x08 written by frame 1 goes out instead. When
// nothing was written after frame 0, N itself is sent.
constexpr std::uint8_t N = 0xFF;
INSTANTIATE_TEST_SUITE_P(
    Cases, Seek,
    ::testing::Values(SeekCase{"own_write_at_the_start", {0x0E, 0x08, N, N, 0x0C, N, N}, 0, 1, 0x08},
                      SeekCase{"earlier_write", {0x0E, 0x08, N, N, 0x0C, N, N}, 1, 2, 0x08},
                      SeekCase{"own_write", {0x0E, 0x08, N, N, 0x0C, N, N}, 3, 4, 0x0C},
                      SeekCase{"latest_of_two_writes", {0x0E, 0x08, N, N, 0x0C, N, N}, 5, 6, 0x0C},
                      SeekCase{"frame_zero_never_counts", {0x0E, N, N, 0x0A, N}, 1, 2, N},
                      SeekCase{"past_the_end_is_the_last_frame", {0x0E, 0x08, N, N}, 99, 3, 0x08},
                      SeekCase{"before_the_start_is_the_first", {0x0E, N, 0x09, N}, -5, 1, N}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, SeekWhileStoppedPlaysFromThereOnPlay) {
    const std::string bytes = EnvelopeStream({0x0E, N, N, N, N, N});
    LoadNew("five.ayr", bytes);
    player.Stop();
    player.PortOpen = true;
    // Tune frame 2 is stream frame 3. The tick while stopped sends silence, and Play resumes from
    // the sought frame rather than from frame 1.
    player.Seek(2);
    player.TimerTick();
    player.Play();
    player.TimerTick();
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence, FramePacket(bytes, 3)));
    // FrameSent is expected to give 2, the tune frame sought, for the packet of stream frame 3.
    EXPECT_EQ(player.FrameSent(), 2);
}

} // namespace
