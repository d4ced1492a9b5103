#include "player_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace player_test;
using ::testing::ElementsAre;

// --- Ticks and progress ---------------------------------------------------------

struct TickCase {
    int frames;
    std::vector<int> framesSent;
    std::vector<int> progress;
};

void PrintTo(const TickCase& c, std::ostream* os) {
    *os << c.frames << " frames";
}

class TickSequence : public PlayerTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickSequence, SendsFramesFromOneAndShowsProgress) {
    const TickCase& c = GetParam();
    const std::string bytes = StreamBytes(static_cast<std::size_t>(c.frames) * 14);
    LoadNew("tune.ayr", bytes);
    player.PortOpen = true;
    Forget();

    std::vector<std::string> expectedPackets;
    std::vector<std::string> expectedLog;
    for (std::size_t i = 0; i < c.framesSent.size(); ++i) {
        player.TimerTick();
        view.RunPosted();
        expectedPackets.push_back(FramePacket(bytes, c.framesSent[i]));
        expectedLog.push_back("progress:" + std::to_string(c.progress[i]));
    }
    EXPECT_EQ(sent.Take(), expectedPackets);
    EXPECT_EQ(view.log, expectedLog);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TickSequence,
    ::testing::Values(TickCase{2, {1, 1, 1, 1}, {50, 50, 50, 50}},
                      TickCase{3, {1, 2, 1, 2, 1}, {33, 67, 33, 67, 33}},
                      TickCase{8, {1, 2, 3, 4, 5, 6, 7, 1, 2}, {12, 25, 38, 50, 62, 75, 88, 12, 25}}),
    [](const auto& info) { return "frames" + std::to_string(info.param.frames); });

struct LongStreamCase {
    int frames;
    int firstFrame;
    int lastFrame;
    int highest;
};

void PrintTo(const LongStreamCase& c, std::ostream* os) {
    *os << c.frames << " frames";
}

class LongStream : public PlayerTest, public ::testing::WithParamInterface<LongStreamCase> {};

TEST_P(LongStream, ProgressAtTheEnds) {
    const LongStreamCase& c = GetParam();
    LoadNew("tune.ayr", StreamBytes(static_cast<std::size_t>(c.frames) * 14));
    player.PortOpen = true;
    std::vector<int> shown;
    for (int tick = 0; tick < c.frames; ++tick) { // one round and frame 1 again
        view.log.clear();
        player.TimerTick();
        view.RunPosted();
        ASSERT_EQ(view.log.size(), 1U);
        shown.push_back(std::stoi(view.log[0].substr(std::strlen("progress:"))));
    }
    EXPECT_EQ(shown.front(), c.firstFrame);
    EXPECT_EQ(shown[static_cast<std::size_t>(c.frames) - 2], c.lastFrame);
    EXPECT_EQ(shown.back(), c.firstFrame);
    EXPECT_EQ(*std::max_element(shown.begin(), shown.end()), c.highest);
}

INSTANTIATE_TEST_SUITE_P(Ends, LongStream,
                         ::testing::ValuesIn(std::vector<LongStreamCase>{
                             {199, 1, 99, 99},
                             {200, 0, 100, 100},
                         }),
                         [](const auto& info) { return "frames" + std::to_string(info.param.frames); });

constexpr int kSilent = -1;

// T: tick, R: run the posted calls, S: Stop, P: Play.
struct ScriptCase {
    const char* name;
    int frames; // 0: nothing loaded
    bool portOpen;
    const char* script;
    std::vector<int> framesSent;
    std::vector<std::string> log;
    std::int32_t streamPos;
    bool playing;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class Script : public PlayerTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(Script, Runs) {
    const ScriptCase& c = GetParam();
    const std::string bytes = StreamBytes(static_cast<std::size_t>(c.frames) * 14);
    if (c.frames > 0) {
        LoadNew("tune.ayr", bytes);
    }
    player.PortOpen = c.portOpen;
    Forget();
    for (const char* step = c.script; *step != '\0'; ++step) {
        switch (*step) {
        case 'T':
            player.TimerTick();
            break;
        case 'R':
            view.RunPosted();
            break;
        case 'S':
            player.Stop();
            break;
        case 'P':
            player.Play();
            break;
        default:
            FAIL() << "unknown step " << *step;
        }
    }
    std::vector<std::string> expected;
    for (const int frame : c.framesSent) {
        expected.push_back(frame == kSilent ? kSilence : FramePacket(bytes, frame));
    }
    EXPECT_EQ(sent.Take(), expected);
    EXPECT_EQ(view.log, c.log);
    EXPECT_EQ(player.StreamPos(), c.streamPos);
    EXPECT_EQ(player.Playing(), c.playing);
}

const ScriptCase kScripts[] = {
    {"stop_then_play_restarts_at_frame_one",
     8,
     true,
     "TRTRTSRTRPTR",
     {1, 2, 3, kSilent, 1},
     {"progress:12", "progress:25", "progress:0", "repaint", "progress:12"},
     14,
     true},
    {"play_during_playback_goes_on",
     8,
     true,
     "TRTRPTR",
     {1, 2, 3},
     {"progress:12", "progress:25", "progress:38"},
     42,
     true},
    {"refresh_posted_before_stop_leaves_the_bar_empty",
     8,
     true,
     "TTSR",
     {1, 2},
     {"progress:0", "repaint"},
     0,
     false},
    {"stop_when_stopped_still_empties_the_bar",
     8,
     true,
     "SSTR",
     {kSilent},
     {"progress:0", "repaint", "progress:0", "repaint"},
     0,
     false},
    {"play_without_stream_does_nothing", 0, true, "PTR", {kSilent}, {}, 0, false},
    {"closed_port_sends_nothing", 8, false, "TRTRPTR", {}, {}, 0, true},
    {"closed_port_without_stream_sends_nothing", 0, false, "TRT", {}, {}, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Scripts, Script, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, SilencePacketIsTheFixedSixteenBytes) {
    player.PortOpen = true;
    player.TimerTick();
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence));
}

TEST_F(PlayerTest, FrameBytesGoOutUnchangedAndFrameZeroNever) {
    const std::string frame0(14, '\xEE');
    const std::string frame1("\x00\xFF\x80\x7F\x80\x7F\xFF\xFF\xFF\x00\x1F\x80\x7F\x00", 14);
    LoadNew("tune.ayr", frame0 + frame1);
    player.PortOpen = true;
    player.TimerTick();
    player.TimerTick();
    player.TimerTick();
    const std::string packet = frame1 + "\x80\x7F";
    EXPECT_THAT(sent.Take(), ElementsAre(packet, packet, packet));
}

} // namespace
