// pyxton-play with several tunes, folders and playlists, and with keys on a
// terminal, checked at the board end of a pseudo-terminal.

#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tune_writers.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HarnessClock;
using testsupport::Pty;
using testsupport::TempDir;

const std::string kSilence("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);

// Frame f of tune `tune`: R0 names the tune, R1 and R2 the frame.
std::string FrameBytes(int tune, int f) {
    std::string bytes(14, '\x05');
    bytes[0] = static_cast<char>(tune);
    bytes[1] = static_cast<char>(f & 0xFF);
    bytes[2] = static_cast<char>(f >> 8);
    bytes[13] = '\xFF';
    return bytes;
}

std::string Stream(int tune, int frames) {
    std::string bytes;
    for (int f = 0; f < frames; ++f) {
        bytes += FrameBytes(tune, f);
    }
    return bytes;
}

std::string Packet(int tune, int f) {
    return FrameBytes(tune, f) + "\x80\x7F";
}

std::optional<int> ExitCode(const std::optional<int>& status) {
    if (status && WIFEXITED(*status)) {
        return WEXITSTATUS(*status);
    }
    return std::nullopt;
}

std::vector<std::string> Packets(const std::string& bytes) {
    std::vector<std::string> packets;
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        packets.push_back(bytes.substr(at, 16));
    }
    return packets;
}

std::vector<std::string> WithoutSilence(const std::vector<std::string>& packets) {
    std::vector<std::string> sound;
    for (const std::string& p : packets) {
        if (p != kSilence) {
            sound.push_back(p);
        }
    }
    return sound;
}

struct ListCase {
    const char* name;
    // Writes the files into the folder; returns the names to give.
    std::function<std::vector<std::string>(const TempDir&)> make;
    std::vector<std::string> options;
    std::function<std::vector<std::string>(const TempDir&)> expected; // packets with sound, in order
    bool endsByItself;                                                // else stopped with Ctrl+C
    // What standard error says, MISSING standing for the missing file's path.
    std::string errors;
};

class PyxtonPlayList : public ::testing::TestWithParam<ListCase> {};

TEST_P(PyxtonPlayList, PlaysTheEntriesInOrderAtTheBoard) {
    const ListCase& c = GetParam();
    const TempDir dir;
    std::vector<std::string> argv{PYXTON_PLAY_BINARY, "--port"};
    Pty port;
    argv.push_back(port.SlaveName());
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    for (const std::string& name : c.make(dir)) {
        argv.push_back(name);
    }
    const std::string log = dir.Path("output.log");
    ChildProcess play({argv, {}, log});
    ASSERT_TRUE(play.started());
    const std::vector<std::string> expected = c.expected(dir);

    std::string line;
    std::optional<int> status;
    const auto deadline = HarnessClock::now() + 30s;
    while (HarnessClock::now() < deadline) {
        line += port.ReadMasterSome(200ms);
        if (!c.endsByItself && WithoutSilence(Packets(line)).size() >= expected.size()) {
            play.SignalGroup(SIGINT);
        }
        if (status = play.Wait(HarnessClock::now() + 1ms); status) {
            break;
        }
    }
    line += port.ReadMasterAvailable();
    EXPECT_EQ(ExitCode(status), 0) << testsupport::ReadWholeFile(log);
    std::vector<std::string> sound = WithoutSilence(Packets(line));
    if (!c.endsByItself && sound.size() > expected.size()) {
        sound.resize(expected.size());
    }
    EXPECT_EQ(sound, expected);
    std::string errors = c.errors;
    if (const auto at = errors.find("MISSING"); at != std::string::npos) {
        errors.replace(at, 7, dir.Path("missing.ayr"));
    }
    EXPECT_EQ(testsupport::ReadWholeFile(log), errors);
}

std::vector<std::string> Frames(int tune, int from, int to) {
    std::vector<std::string> packets;
    for (int f = from; f <= to; ++f) {
        packets.push_back(Packet(tune, f));
    }
    return packets;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<std::string> LoopedYm(const TempDir&) {
    const auto frames = tune_test::ReferenceFrames(8);
    std::vector<std::string> packets;
    for (std::size_t j : {0, 1, 2, 3, 4, 5, 6, 7, 3, 4, 5, 6, 7, 3, 4, 5}) {
        packets.push_back(std::string(frames[j].begin(), frames[j].end()) + "\x80\x7F");
    }
    return packets;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PyxtonPlayList,
    ::testing::Values(
        ListCase{"several_play_once_in_order_then_it_ends",
                 [](const TempDir& d) {
                     return std::vector<std::string>{d.Write("a.ayr", Stream(1, 4)),
                                                     d.Write("b.ayr", Stream(2, 3)),
                                                     d.Write("c.ayr", Stream(3, 4))};
                 },
                 {},
                 [](const TempDir&) {
                     return Join({Frames(1, 1, 3), Frames(2, 1, 2), Frames(3, 1, 3)});
                 },
                 true,
                 ""},
        ListCase{"a_folder_in_name_order_without_its_notes",
                 [](const TempDir& d) {
                     std::filesystem::create_directories(d.Root() / "music" / "sub");
                     d.Write("music/sub/b.ayr", Stream(2, 3));
                     d.Write("music/a.ayr", Stream(1, 3));
                     d.Write("music/readme.txt", std::string("Tunes for the evening.\n"));
                     return std::vector<std::string>{d.Path("music")};
                 },
                 {},
                 [](const TempDir&) {
                     return Join({Frames(1, 1, 2), Frames(2, 1, 2)});
                 },
                 true,
                 ""},
        ListCase{"a_playlist_in_its_own_order",
                 [](const TempDir& d) {
                     d.Write("a.ayr", Stream(1, 3));
                     d.Write("b.ayr", Stream(2, 3));
                     return std::vector<std::string>{
                         d.Write("set.m3u", std::string("#EXTM3U\nb.ayr\na.ayr\n"))};
                 },
                 {},
                 [](const TempDir&) {
                     return Join({Frames(2, 1, 2), Frames(1, 1, 2)});
                 },
                 true,
                 ""},
        ListCase{"repeat_plays_the_list_again",
                 [](const TempDir& d) {
                     return std::vector<std::string>{d.Write("a.ayr", Stream(1, 4)),
                                                     d.Write("b.ayr", Stream(2, 3))};
                 },
                 {"--repeat"},
                 [](const TempDir&) {
                     return Join({Frames(1, 1, 3), Frames(2, 1, 2), Frames(1, 1, 3), Frames(2, 1, 2)});
                 },
                 false,
                 ""},
        ListCase{"one_tune_loops_to_its_loop_frame",
                 [](const TempDir& d) {
                     tune_test::YmOptions o;
                     o.loopFrame = 3;
                     return std::vector<std::string>{
                         d.Write("loop.ym", tune_test::WriteYm(tune_test::ReferenceFrames(8), o))};
                 },
                 {},
                 LoopedYm,
                 false,
                 ""},
        ListCase{"a_file_that_cannot_play_is_skipped_with_one_line",
                 [](const TempDir& d) {
                     return std::vector<std::string>{d.Write("a.ayr", Stream(1, 3)), d.Path("missing.ayr"),
                                                     d.Write("b.ayr", Stream(2, 3))};
                 },
                 {},
                 [](const TempDir&) {
                     return Join({Frames(1, 1, 2), Frames(2, 1, 2)});
                 },
                 true,
                 "pyxton-play: MISSING: No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tune and frame a packet carries; tune 0 for silence.
struct Heard {
    int tune;
    int frame;
};

Heard Decode(const std::string& packet) {
    if (packet == kSilence) {
        return {0, 0};
    }
    return {static_cast<unsigned char>(packet[0]),
            static_cast<unsigned char>(packet[1]) | (static_cast<unsigned char>(packet[2]) << 8)};
}

class KeysAtTheBoard : public ::testing::Test {
protected:
    // Reads what arrives until `done` says it has heard enough (or, without
    // it, for the given time), keeping the terminal drained. A loaded machine
    // only makes the wait longer, never the answer different.
    std::vector<Heard> Listen(std::chrono::milliseconds span,
                              const std::function<bool(const std::vector<Heard>&)>& done = {}) {
        std::vector<Heard> heard;
        const auto until = HarnessClock::now() + span;
        while (HarnessClock::now() < until && !(done && done(heard))) {
            pending_ += port_.ReadMasterSome(20ms);
            terminal_.ReadMasterAvailable();
            while (pending_.size() >= 16) {
                heard.push_back(Decode(pending_.substr(0, 16)));
                pending_.erase(0, 16);
            }
        }
        if (!heard.empty()) {
            last_ = {heard.back()};
        }
        return heard;
    }

    std::vector<Heard> ListenUntil(const std::function<bool(const std::vector<Heard>&)>& done) {
        return Listen(kPatience, done);
    }

    // Types a key and listens until its effect is heard; what was heard last
    // before the key opens what is returned.
    std::vector<Heard> Press(const std::string& key,
                             const std::function<bool(const std::vector<Heard>&)>& done) {
        std::vector<Heard> heard;
        if (!last_.empty()) {
            heard.push_back(last_.back());
        }
        EXPECT_TRUE(terminal_.WriteMaster(key));
        const std::vector<Heard> after = ListenUntil(done);
        heard.insert(heard.end(), after.begin(), after.end());
        return heard;
    }

    static constexpr std::chrono::seconds kPatience{30};

    Pty port_;
    Pty terminal_;
    std::string pending_;
    std::vector<Heard> last_;
};

std::optional<Heard> FirstOf(const std::vector<Heard>& heard, int tune) {
    for (const Heard& h : heard) {
        if (h.tune == tune) {
            return h;
        }
    }
    return std::nullopt;
}

TEST_F(KeysAtTheBoard, NextStopPlayPreviousSeekAndQuit) {
    const TempDir dir;
    const std::string a = dir.Write("a.ayr", Stream(1, 1000));
    const std::string b = dir.Write("b.ayr", Stream(2, 1000));
    ChildProcess play({{PYXTON_PLAY_BINARY, "--port", port_.SlaveName(), a, b},
                       {},
                       terminal_.SlaveName(),
                       -1,
                       terminal_.SlaveName()});
    ASSERT_TRUE(play.started());
    const auto hears = [](int tune) {
        return [tune](const std::vector<Heard>& h) { return FirstOf(h, tune).has_value(); };
    };
    std::vector<Heard> heard = ListenUntil(hears(1));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().tune, 1);

    heard = Press("n", hears(2));
    ASSERT_TRUE(FirstOf(heard, 2).has_value()) << "n goes to the next tune";
    EXPECT_EQ(FirstOf(heard, 2)->frame, 1) << "from its start";

    heard = Press(" ", [](const std::vector<Heard>& h) { return !h.empty() && h.back().tune == 0; });
    ASSERT_GE(heard.size(), 2U);
    ASSERT_EQ(heard.front().tune, 2);
    ASSERT_EQ(heard.back().tune, 0) << "space stops";
    int stoppedAt = 0;
    for (const Heard& h : heard) {
        stoppedAt = h.tune == 2 ? h.frame : stoppedAt;
    }
    for (const Heard& h : Listen(200ms)) {
        ASSERT_EQ(h.tune, 0) << "silence while stopped";
    }

    heard = Press(" ", hears(2));
    ASSERT_TRUE(FirstOf(heard, 2).has_value());
    EXPECT_GE(FirstOf(heard, 2)->frame, stoppedAt) << "space plays on from where it stopped";
    EXPECT_LE(FirstOf(heard, 2)->frame, stoppedAt + 1);

    const auto jumpedIn = [](const std::vector<Heard>& h) {
        for (std::size_t i = 1; i < h.size(); ++i) {
            const int step = h[i].frame - h[i - 1].frame;
            if (h[i].tune == 2 && h[i - 1].tune == 2 && step >= 249 && step <= 251) {
                return true;
            }
        }
        return false;
    };
    // The key's effect is heard once the packets after it show the jump;
    // the packet heard last before it leads what Press returns.
    heard = Press("\x1b[C", [&](const std::vector<Heard>& h) {
        std::vector<Heard> withLast = last_;
        withLast.insert(withLast.end(), h.begin(), h.end());
        return jumpedIn(withLast);
    });
    EXPECT_TRUE(jumpedIn(heard)) << "Right goes 5 s (250 frames) on";

    heard = Press("p", hears(1));
    ASSERT_TRUE(FirstOf(heard, 1).has_value()) << "p goes back to the tune before";
    EXPECT_EQ(FirstOf(heard, 1)->frame, 1);

    ASSERT_TRUE(terminal_.WriteMaster("q"));
    EXPECT_EQ(ExitCode(play.Wait(HarnessClock::now() + 10s)), 0);
    heard = Listen(100ms);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().tune, 0) << "q ends with silence, as Ctrl+C does";
}

} // namespace
