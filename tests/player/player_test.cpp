/*
 * Exercises player::Player through a fixture that writes tune files into a private temporary
 * directory, records every view call as a string, captures every packet sent and logs each stream
 * allocation request. Loads are checked by file size and by many ways of failing. Ticks are
 * checked for the frames they send, starting at stream frame 1 and wrapping past the end, and for
 * the progress percentages they post. Scripted Stop and Play sequences and the clock backend's
 * start and stop are checked too. Two tests on real timers check that nothing is sent or shown
 * after the clock ends and that a load during playback never sends a half-replaced stream.
 */
#include "platform/periodic_timer.h"
#include "player/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using player::Player;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace std::chrono_literals;

// The view log entry a failed load must produce; FakeView prefixes each shown message with
// message:.
const std::string kLoadError = "message:Error access file: Cannot open file!";
// Written out here rather than taken from the product's constant.
const std::string kSilence("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);

// Owns a freshly made, uniquely named directory under the system temp path and deletes it with all
// its contents on destruction. Copying is disabled so only one object removes it.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable buffer; on
        // success name holds the created path.
        std::string name = (std::filesystem::temp_directory_path() / "pyxton-player-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        }
        path_ = name;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] std::string Path(const std::string& name) const { return (path_ / name).string(); }

    // Creates or truncates the named file, writes exactly content and closes it before returning,
    // so no descriptor from here stays open when a test compares descriptors.
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = Path(name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            throw std::runtime_error("cannot write " + path);
        }
        ::close(fd);
        return path;
    }

private:
    std::filesystem::path path_;
};

// Bytes that differ from frame to frame, so a packet shows which frame it is.
std::string StreamBytes(std::size_t size, int seed = 3) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 251 is prime and coprime to 98, the step between frame starts, so 251 frames pass before
        // a start byte repeats. With seed 3, frame 0 begins with 3 and frame 1 with 101.
        bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

std::string FramePacket(const std::string& bytes, int frame) {
    // A frame's fourteen register bytes followed by the two-byte trailer: sixteen bytes, the same
    // length as kSilence.
    return bytes.substr(static_cast<std::size_t>(frame) * 14, 14) + "\x80\x7F";
}

// Which descriptors the process has open, and to what.
std::map<std::string, std::string> OpenDescriptors() {
    std::map<std::string, std::string> open;
    // Each entry of /proc/self/fd is a descriptor number linking to what it refers to; a link that
    // cannot be read maps to an empty path.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        open[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), ec).string();
    }
    return open;
}

// Records each view call, in order, as one string in log. ShowMessage runs whileMessageUp before
// returning, so a test can act while a message is shown.
class FakeView : public player::PlayerView {
public:
    void ShowMessage(const std::string& text) override {
        log.push_back("message:" + text);
        if (whileMessageUp) {
            whileMessageUp();
        }
    }
    void SetPlayStopEnabled(bool enabled) override { log.push_back(enabled ? "enabled:1" : "enabled:0"); }
    void SetProgress(int position) override { log.push_back("progress:" + std::to_string(position)); }
    void RepaintNow() override { log.push_back("repaint"); }
    // This can be called from the timer thread, so posted calls are queued under the mutex rather
    // than run.
    void PostToMain(std::function<void()> call) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(call));
    }

    // Runs the posted calls, as the main loop would.
    void RunPosted() {
        // Swapping the queue out under the lock lets the calls run unlocked, so a call that posts
        // again is queued for the next RunPosted rather than run now.
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            calls.swap(posted_);
        }
        for (auto& call : calls) {
            call();
        }
    }

    // Main-thread calls in order.
    std::vector<std::string> log;
    // Run from inside ShowMessage; LoadFailure sets it to tick the player while the error is
    // shown.
    std::function<void()> whileMessageUp;

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_; // guarded by mutex_
};

// Collects every packet the player sends, from any thread, behind one mutex.
class SentPackets {
public:
    player::SendProc Proc() {
        // The callback holds this, so the SentPackets must outlive any player given it.
        return [this](std::string_view packet) {
            std::lock_guard lock(mutex_);
            packets_.emplace_back(packet);
        };
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        // Returns everything sent so far and leaves the list empty, so each Take sees only newer
        // packets.
        return std::exchange(packets_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> packets_; // guarded by mutex_
};

class PlayerTest : public ::testing::Test {
protected:
    // Writes bytes to name in the temp directory, loads that file, and returns its path for
    // reloading.
    std::string LoadNew(const std::string& name, const std::string& bytes) {
        const std::string path = dir.Write(name, bytes);
        player.Load(path);
        return path;
    }
    // Clears the log, the sent packets and the allocation record, so later assertions see only
    // what follows.
    void Forget() {
        view.log.clear();
        sent.Take();
        allocations.clear();
    }

    TempDir dir;
    FakeView view;
    SentPackets sent;
    std::vector<std::size_t> allocations;
    // Stream memory comes from this function. Failure cases replace it before a load, either to
    // throw or to change the file mid-load.
    player::StreamAllocator allocate = player::ResizeStream;
    // player is declared last, so it is built after, and destroyed before, the view, packet sink
    // and allocator hook it uses. The hook records each requested size, then calls whatever
    // allocate holds at that moment.
    Player player{view, sent.Proc(), {}, [this](std::vector<std::uint8_t>& data, std::size_t n) {
                      allocations.push_back(n);
                      allocate(data, n);
                  }};
};

// --- Loads by file size -----------------------------------------------------

struct SizeCase {
    std::size_t fileSize;
    std::int32_t streamSize;
    bool usable;
    std::vector<int> framesSent; // by the first ticks after the load; -1 is silence
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.fileSize << " bytes";
}

class LoadBySize : public PlayerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LoadBySize, ReplacesThePlayingStream) {
    const SizeCase& c = GetParam();
    // A five-frame stream with another seed plays first, so each case checks that the new load
    // replaces it.
    LoadNew("earlier.ayr", StreamBytes(70, 99));
    player.PortOpen = true;
    player.TimerTick();
    Forget();

    const std::string bytes = StreamBytes(c.fileSize);
    const auto before = OpenDescriptors();
    LoadNew("chosen.ayr", bytes);

    // The load must not leave open any descriptor it opened.
    EXPECT_EQ(OpenDescriptors(), before);
    const std::string enabled = c.usable ? "enabled:1" : "enabled:0";
    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", enabled));
    EXPECT_EQ(player.StreamSize(), c.streamSize);
    EXPECT_EQ(player.Playing(), c.usable);
    EXPECT_EQ(player.StreamPos(), 0);
    // Memory is requested once, for the usable stream size rather than the file size, and not at
    // all for an unusable file.
    EXPECT_EQ(allocations, c.usable ? std::vector<std::size_t>{static_cast<std::size_t>(c.streamSize)}
                                    : std::vector<std::size_t>{});
    std::vector<std::string> expected;
    for (const int frame : c.framesSent) {
        player.TimerTick();
        expected.push_back(frame < 0 ? kSilence : FramePacket(bytes, frame));
    }
    EXPECT_EQ(sent.Take(), expected);
}

// A stream needs at least two whole 14-byte frames, and the bytes of a trailing partial frame are
// dropped, so 41 bytes give 28. Frame 0 is never sent, so a two-frame stream repeats frame 1, and
// 42 bytes give 1, 2, 1.
INSTANTIATE_TEST_SUITE_P(Sizes, LoadBySize,
                         ::testing::Values(SizeCase{0, 0, false, {-1, -1}}, SizeCase{13, 0, false, {-1, -1}},
                                           SizeCase{14, 0, false, {-1, -1}}, SizeCase{27, 0, false, {-1, -1}},
                                           SizeCase{28, 28, true, {1, 1, 1}},
                                           SizeCase{29, 28, true, {1, 1, 1}},
                                           SizeCase{41, 28, true, {1, 1, 1}},
                                           SizeCase{42, 42, true, {1, 2, 1}}),
                         [](const auto& info) { return "bytes" + std::to_string(info.param.fileSize); });

// --- Loads that fail ----------------------------------------------------------

class SocketFile {
public:
    // Binds a Unix stream socket at path, so a socket file exists there while this object lives.
    // The descriptor is closed on failure and on destruction.
    explicit SocketFile(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address plus copying at most one byte less than sun_path keeps the path
        // terminated, cutting a longer one short.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw std::runtime_error("cannot bind " + path);
        }
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    ~SocketFile() { ::close(fd_); }

private:
    int fd_;
};

// Sets up the path to load; may change how memory is obtained.
struct Prepared {
    std::string path;
    // When set, the case cannot be made here and the test is skipped with this reason.
    std::optional<std::string> skip;
    // Keeps the bound socket, and so the socket file, alive for as long as the Prepared is held.
    std::shared_ptr<SocketFile> socket;
};

struct FailureCase {
    const char* name;
    std::function<Prepared(const TempDir&, player::StreamAllocator&)> prepare;
    // The sizes the allocator hook must have been asked for during the failed load.
    std::vector<std::size_t> allocations;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadFailure : public PlayerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailure, ShowsTheMessageAndLeavesNoStream) {
    const FailureCase& c = GetParam();
    LoadNew("earlier.ayr", StreamBytes(70, 99));
    player.PortOpen = true;
    player.TimerTick();
    Forget();
    // prepare may replace allocate through the reference before the load.
    const Prepared prepared = c.prepare(dir, allocate);
    if (prepared.skip) {
        GTEST_SKIP() << *prepared.skip;
    }
    // A tick while the message is shown must send silence, which shows the earlier stream has
    // already stopped by then.
    view.whileMessageUp = [this] { player.TimerTick(); };

    const auto before = OpenDescriptors();
    player.Load(prepared.path);

    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", kLoadError, "enabled:0"));
    EXPECT_EQ(player.StreamSize(), 0);
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(player.StreamPos(), 0);
    EXPECT_EQ(allocations, c.allocations);
    player.TimerTick();
    // One packet while the message was up, one after.
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence, kSilence));
}

// Makes a sparse file of size bytes with ftruncate, or returns a skip reason when the file system
// refuses.
Prepared FileOfSize(const TempDir& dir, off_t size) {
    const std::string path = dir.Path("big.ayr");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, size) == 0;
    // errno is read before close, which could overwrite it.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!sized) {
        return {path,
                "cannot make a sparse file of " + std::to_string(size) +
                    " bytes here: " + std::strerror(error),
                nullptr};
    }
    return {path, std::nullopt, nullptr};
}

void NoMemory(std::vector<std::uint8_t>& /*data*/, std::size_t /*n*/) {
    throw std::bad_alloc();
}

// Each case makes a path that cannot be loaded, or a load that fails partway, and lists the
// allocation requests expected before the failure. Most of the cases fail before any memory is
// requested.
const FailureCase kFailures[] = {
    {"vanished",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Write("gone.ayr", StreamBytes(42));
         // The file is written, then removed, so the path names nothing.
         std::filesystem::remove(path);
         return Prepared{path, std::nullopt, nullptr};
     },
     {}},
    {"no_read_permission",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Write("locked.ayr", StreamBytes(42));
         ::chmod(path.c_str(), 0);
         // Root bypasses file permissions, so the case cannot fail there.
         if (::geteuid() == 0) {
             return Prepared{path, "running as root, which reads files whatever their permissions", nullptr};
         }
         return Prepared{path, std::nullopt, nullptr};
     },
     {}},
    {"directory",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Path("folder.ayr");
         std::filesystem::create_directory(path);
         return Prepared{path, std::nullopt, nullptr};
     },
     {}},
    {"fifo_without_writer",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Path("pipe.ayr");
         // Nothing opens the FIFO for writing while the load runs.
         if (::mkfifo(path.c_str(), 0644) != 0) {
             throw std::runtime_error("mkfifo failed");
         }
         return Prepared{path, std::nullopt, nullptr};
     },
     {}},
    {"device",
     [](const TempDir&, player::StreamAllocator&) {
         return Prepared{"/dev/null", std::nullopt, nullptr};
     },
     {}},
    {"socket",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Path("sock.ayr");
         return Prepared{path, std::nullopt, std::make_shared<SocketFile>(path)};
     },
     {}},
    {"two_gib",
     [](const TempDir& dir, player::StreamAllocator&) { return FileOfSize(dir, off_t{1} << 31); },
     {}},
    {"largest_size_without_memory",
     [](const TempDir& dir, player::StreamAllocator& allocate) {
         allocate = NoMemory;
         // A file of 2^31 - 1 bytes gives a request for 2147483646 bytes, the largest multiple of
         // 14 not above the file size. two_gib, one byte longer, asks for nothing.
         return FileOfSize(dir, (off_t{1} << 31) - 1);
     },
     {2147483646}},
    {"no_memory",
     [](const TempDir& dir, player::StreamAllocator& allocate) {
         allocate = NoMemory;
         return Prepared{dir.Write("tune.ayr", StreamBytes(42)), std::nullopt, nullptr};
     },
     {42}},
    {"shrinks_while_read",
     [](const TempDir& dir, player::StreamAllocator& allocate) {
         const std::string path = dir.Write("tune.ayr", StreamBytes(42));
         // The allocator shortens the file to 30 bytes before the read, so the load finds fewer
         // bytes than the 42 it sized the stream for.
         allocate = [path](std::vector<std::uint8_t>& data, std::size_t n) {
             ::truncate(path.c_str(), 30);
             data.resize(n);
         };
         return Prepared{path, std::nullopt, nullptr};
     },
     {42}},
};

INSTANTIATE_TEST_SUITE_P(Failures, LoadFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, LoadingThePlayingFileStartsItAgainFromFrameOne) {
    const std::string bytes = StreamBytes(8 * 14);
    const std::string path = LoadNew("tune.ayr", bytes);
    player.PortOpen = true;
    player.TimerTick();
    player.TimerTick();
    // Reloading the path that is playing starts again at frame 1 rather than going on to frame 3.
    player.Load(path);
    player.TimerTick();
    EXPECT_THAT(sent.Take(),
                ElementsAre(FramePacket(bytes, 1), FramePacket(bytes, 2), FramePacket(bytes, 1)));
}

TEST_F(PlayerTest, FileOpenForWritingElsewhereLoads) {
    const std::string bytes = StreamBytes(28);
    const std::string path = dir.Write("tune.ayr", bytes);
    // A second descriptor, open for appending, stays open through the load.
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    player.Load(path);
    ::close(writer);
    EXPECT_EQ(player.StreamSize(), 28);
    EXPECT_TRUE(player.Playing());
}

TEST_F(PlayerTest, ReleaseStreamLeavesNothingToPlay) {
    LoadNew("tune.ayr", StreamBytes(42));
    player.Stop();
    // After ReleaseStream there is no stream, so Play does not start playback and the tick sends
    // silence.
    player.ReleaseStream();
    player.Play();
    player.PortOpen = true;
    player.TimerTick();
    EXPECT_EQ(player.StreamSize(), 0);
    EXPECT_FALSE(player.Playing());
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence));
}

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

// Progress is the frame number over the frame count, in percent, with exact halves going to the
// even neighbour. With eight frames, 1/8 shows 12 and 3/8 shows 38; with three, 2/3 shows 67.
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
        // Each tick, once its posted calls have run, must log exactly one progress entry, and its
        // number is kept.
        shown.push_back(std::stoi(view.log[0].substr(std::strlen("progress:"))));
    }
    EXPECT_EQ(shown.front(), c.firstFrame);
    // Index frames - 2 is the tick that sent the last frame, frame frames - 1.
    EXPECT_EQ(shown[static_cast<std::size_t>(c.frames) - 2], c.lastFrame);
    EXPECT_EQ(shown.back(), c.firstFrame);
    EXPECT_EQ(*std::max_element(shown.begin(), shown.end()), c.highest);
}

// With 199 frames, frame 1 is 0.5025% and shows 1, and the last frame shows 99. With 200 frames,
// the halves 0.5 and 99.5 go to 0 and 100.
INSTANTIATE_TEST_SUITE_P(Ends, LongStream,
                         ::testing::Values(LongStreamCase{199, 1, 99, 99}, LongStreamCase{200, 0, 100, 100}),
                         [](const auto& info) { return "frames" + std::to_string(info.param.frames); });

// Stands for a silence packet in framesSent.
constexpr int kSilent = -1;

// T: tick, R: run the posted calls, S: Stop, P: Play.
struct ScriptCase {
    const char* name;
    int frames; // 0: nothing loaded
    bool portOpen;
    const char* script;
    std::vector<int> framesSent;
    std::vector<std::string> log;
    // Byte offset of the last frame sent: 14 after frame 1, 42 after frame 3, and 0 once stopped.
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
    // Each letter is one step, run in order on this thread.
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

// In these scripts Stop logs progress:0 and repaint even when already stopped, and a refresh
// posted before Stop never shows. With the port closed, ticks send nothing and do not move the
// stream.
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

// With nothing loaded, a tick on an open port sends the silence packet.
TEST_F(PlayerTest, SilencePacketIsTheFixedSixteenBytes) {
    player.PortOpen = true;
    player.TimerTick();
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence));
}

TEST_F(PlayerTest, FrameBytesGoOutUnchangedAndFrameZeroNever) {
    const std::string frame0(14, '\xEE');
    // Frame 1 holds bytes such as 0x80, 0x7F, 0xFF and 0x00 that must go out unchanged. A
    // two-frame stream sends frame 1 on every tick.
    const std::string frame1("\x00\xFF\x80\x7F\x80\x7F\xFF\xFF\xFF\x00\x1F\x80\x7F\x00", 14);
    LoadNew("tune.ayr", frame0 + frame1);
    player.PortOpen = true;
    player.TimerTick();
    player.TimerTick();
    player.TimerTick();
    const std::string packet = frame1 + "\x80\x7F";
    EXPECT_THAT(sent.Take(), ElementsAre(packet, packet, packet));
}

// --- The clock --------------------------------------------------------------------

class FakeClock {
public:
    // gives is the id the start function returns; in these tests, 0 makes the start count as
    // failed.
    explicit FakeClock(platform::TimerId gives) : gives_(gives) {}
    // The start function records the period and keeps the tick callback for the test to call by
    // hand. The stop function records the id it is given.
    player::ClockBackend Backend() {
        return {[this](std::chrono::nanoseconds period, std::function<void()> tick) {
                    periods.push_back(period);
                    this->tick = std::move(tick);
                    return gives_;
                },
                [this](platform::TimerId id) { stopped.push_back(id); }};
    }

    std::vector<std::chrono::nanoseconds> periods;
    std::vector<platform::TimerId> stopped;
    std::function<void()> tick;

private:
    platform::TimerId gives_;
};

struct StartCase {
    platform::TimerId gives;
    std::vector<std::string> log;
    std::vector<platform::TimerId> stopped;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << "start gives " << c.gives;
}

class ClockStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ClockStart, StartsTwentyMillisecondTicksAndStopsThemOnce) {
    const StartCase& c = GetParam();
    FakeClock clock(c.gives);
    FakeView view;
    SentPackets sent;
    {
        Player player(view, sent.Proc(), clock.Backend());
        player.StartClock();
        EXPECT_EQ(player.TimerId(), c.gives);
        player.PortOpen = true;
        ASSERT_TRUE(clock.tick);
        // The tick is kept even when the start failed, and with nothing loaded it sends silence.
        clock.tick();
        player.StopClock();
        EXPECT_EQ(player.TimerId(), 0U);
    }
    EXPECT_THAT(clock.periods, ElementsAre(std::chrono::milliseconds(20)));
    EXPECT_EQ(view.log, c.log);
    EXPECT_EQ(clock.stopped, c.stopped);
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence));
}

// A started clock is stopped exactly once with its own id, counting StopClock and destruction
// together. A failed start shows the message and never calls stop.
INSTANTIATE_TEST_SUITE_P(Outcomes, ClockStart,
                         ::testing::Values(StartCase{7, {}, {7}},
                                           StartCase{0, {"message:Error Starting MM Timer"}, {}}),
                         [](const auto& info) { return info.param.gives == 0 ? "fails" : "starts"; });

enum class Ending { ClockStopped, PlayerGone };

void PrintTo(Ending ending, std::ostream* os) {
    *os << (ending == Ending::ClockStopped ? "clock stopped" : "player gone");
}

class PendingRefresh : public ::testing::TestWithParam<Ending> {};

TEST_P(PendingRefresh, IsDroppedOnceTheClockEnds) {
    TempDir dir;
    FakeClock clock(5);
    FakeView view;
    SentPackets sent;
    auto player = std::make_unique<Player>(view, sent.Proc(), clock.Backend());
    player->Load(dir.Write("tune.ayr", StreamBytes(8 * 14)));
    player->PortOpen = true;
    player->StartClock();
    clock.tick();
    // Two ticks leave progress refreshes posted but not yet run.
    clock.tick();
    view.log.clear();
    if (GetParam() == Ending::ClockStopped) {
        player->StopClock();
    } else {
        player.reset();
    }
    // The posted refreshes run after the clock is stopped or the player destroyed, and they must
    // show nothing. Either way the clock is stopped once, with id 5.
    view.RunPosted();
    EXPECT_THAT(view.log, IsEmpty());
    EXPECT_THAT(clock.stopped, ElementsAre(5U));
}

INSTANTIATE_TEST_SUITE_P(Endings, PendingRefresh, ::testing::Values(Ending::ClockStopped, Ending::PlayerGone),
                         [](const auto& info) {
                             return info.param == Ending::ClockStopped ? "clock_stopped" : "player_gone";
                         });

// Waits until done() holds, for at most a generous limit.
template <typename Done> bool WaitFor(Done done, std::chrono::seconds limit = 20s) {
    // Polls done every millisecond and returns false once the limit passes without done holding.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(PlayerClock, NothingIsSentOnceStopClockHasReturned) {
    TempDir dir;
    FakeView view;
    std::atomic<int> packets{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    // Ticks come from a running timer here. Any packet sent once stopped is set, that is after
    // StopClock has returned, counts as late.
    Player player(view, [&](std::string_view) {
        late += stopped.load() ? 1 : 0;
        ++packets;
    });
    player.Load(dir.Write("tune.ayr", StreamBytes(3 * 14)));
    player.PortOpen = true;
    player.StartClock();
    ASSERT_NE(player.TimerId(), 0U);
    ASSERT_TRUE(WaitFor([&] { return packets.load() >= 3; }));
    player.StopClock();
    stopped = true;

    // A few periods of another timer give a stray tick its chance.
    std::atomic<int> others{0};
    // Five periods of this independent 20 ms timer measure out about 100 ms.
    const platform::TimerId other = platform::StartPeriodicTimer(20ms, [&] { ++others; });
    ASSERT_NE(other, 0U);
    EXPECT_TRUE(WaitFor([&] { return others.load() >= 5; }));
    platform::StopPeriodicTimer(other);

    EXPECT_EQ(late.load(), 0);
    view.log.clear();
    view.RunPosted();
    // Refreshes posted by ticks before StopClock must not show.
    EXPECT_THAT(view.log, IsEmpty());
}

// Real ticks, fast, against loads on this thread: every packet is a whole
// frame of one file or the other, and every progress value belongs to one of
// the two streams.
TEST(PlayerRace, LoadDuringPlaybackNeverShowsAHalfReplacedStream) {
    TempDir dir;
    FakeView view;
    std::atomic<int> frames{0};
    std::atomic<int> torn{0};
    const auto send = [&](std::string_view packet) {
        const std::string p(packet);
        if (p == kSilence) {
            return;
        }
        // A packet is whole when it is 16 bytes long, all 14 register bytes equal one file's fill
        // byte, and it ends with the trailer. Mixed fill bytes would mean a frame read across a
        // replacement.
        const bool whole = p.size() == 16 && (p[0] == '\x11' || p[0] == '\x22') &&
                           std::all_of(p.begin(), p.begin() + 14, [&](char b) { return b == p[0]; }) &&
                           p.substr(14) == "\x80\x7F";
        torn += whole ? 0 : 1;
        ++frames;
    };
    player::ClockBackend fast{[](std::chrono::nanoseconds, std::function<void()> tick) {
                                  // A 1 ms period instead of 20 ms gives many ticks to race the
                                  // loads.
                                  return platform::StartPeriodicTimer(1ms, std::move(tick));
                              },
                              platform::StopPeriodicTimer};
    Player player(view, send, fast);
    // Five frames of 0x11 and nine of 0x22, so every frame of a file looks the same and only the
    // fill byte tells the files apart.
    const std::string a = dir.Write("a.ayr", std::string(5 * 14, '\x11'));
    const std::string b = dir.Write("b.ayr", std::string(9 * 14, '\x22'));
    player.PortOpen = true;
    player.StartClock();
    ASSERT_NE(player.TimerId(), 0U);

    int loads = 0;
    // Loads alternate between the files, with the posted calls run after each, until there have
    // been at least 200 loads and 500 frames or the time limit passes.
    const bool raced = WaitFor([&] {
        player.Load(loads % 2 == 0 ? a : b);
        ++loads;
        view.RunPosted();
        return loads >= 200 && frames.load() >= 500;
    });
    player.StopClock();

    EXPECT_TRUE(raced);
    EXPECT_EQ(torn.load(), 0);
    // Frames 1 to 4 of five give 20 to 80, and frames 1 to 8 of nine give 11 to 89. progress:0,
    // repaint and enabled:1 come from the loads.
    const std::set<std::string> possible{"progress:0",  "progress:20", "progress:40", "progress:60",
                                         "progress:80", "progress:11", "progress:22", "progress:33",
                                         "progress:44", "progress:56", "progress:67", "progress:78",
                                         "progress:89", "repaint",     "enabled:1"};
    for (const std::string& entry : view.log) {
        ASSERT_EQ(possible.count(entry), 1U) << entry;
    }
}

} // namespace
