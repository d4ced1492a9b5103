#include "chip/packet_framer.h"
#include "player_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace player_test;

// The board's framer reads back exactly the frames the player sends, and
// the silence packet as the silence frame: both ends take the wire from the
// one definition.
TEST_F(PlayerTest, TheBoardsFramerReadsBackWhatThePlayerSends) {
    const std::string frame0(14, '\x00');
    const std::string frame1("\x10\x01\x20\x02\x30\x03\x05\x38\x0F\x10\x0A\x00\x10\x0E", 14);
    const std::string frame2("\x11\x01\x21\x02\x31\x03\x06\x30\x0E\x10\x09\x00\x10\xFF", 14);
    LoadNew("tune.ayr", frame0 + frame1 + frame2);
    player.Stop();
    player.PortOpen = true;
    player.TimerTick(); // stopped: silence
    player.Play();
    player.TimerTick();
    player.TimerTick();

    chip::PacketFramer framer;
    std::vector<std::string> frames;
    for (const std::string& packet : sent.Take()) {
        framer.Feed(std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()),
                    [&](const chip::PacketFramer::Registers& r) {
                        frames.emplace_back(reinterpret_cast<const char*>(r.data()), r.size());
                    });
    }
    const std::string silence(reinterpret_cast<const char*>(ay::kSilenceFrame.data()),
                              ay::kSilenceFrame.size());
    EXPECT_EQ(frames, (std::vector<std::string>{silence, frame1, frame2}));
    EXPECT_EQ(framer.OutOfStep(), 0u);
}

} // namespace
