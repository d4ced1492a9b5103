#include "platform/file.h"
#include "player_fixture.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace player_test;
using ::testing::ElementsAre;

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
    LoadNew("earlier.ayr", StreamBytes(70, 99));
    player.PortOpen = true;
    player.TimerTick();
    Forget();

    const std::string bytes = StreamBytes(c.fileSize);
    const auto before = OpenDescriptors();
    LoadNew("chosen.ayr", bytes);

    EXPECT_EQ(OpenDescriptors(), before);
    const std::string enabled = c.usable ? "enabled:1" : "enabled:0";
    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", enabled));
    EXPECT_EQ(player.StreamSize(), c.streamSize);
    EXPECT_EQ(player.Playing(), c.usable);
    EXPECT_EQ(player.StreamPos(), 0);
    EXPECT_EQ(allocations, c.usable ? std::vector<std::size_t>{static_cast<std::size_t>(c.streamSize)}
                                    : std::vector<std::size_t>{});
    std::vector<std::string> expected;
    for (const int frame : c.framesSent) {
        player.TimerTick();
        expected.push_back(frame < 0 ? kSilence : FramePacket(bytes, frame));
    }
    EXPECT_EQ(sent.Take(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoadBySize,
                         ::testing::ValuesIn(std::vector<SizeCase>{
                             {0, 0, false, {-1, -1}},
                             {13, 0, false, {-1, -1}},
                             {14, 0, false, {-1, -1}},
                             {27, 0, false, {-1, -1}},
                             {28, 28, true, {1, 1, 1}},
                             {29, 28, true, {1, 1, 1}},
                             {41, 28, true, {1, 1, 1}},
                             {42, 42, true, {1, 2, 1}},
                         }),
                         [](const auto& info) { return "bytes" + std::to_string(info.param.fileSize); });

// --- Loads that fail ----------------------------------------------------------

class SocketFile {
public:
    explicit SocketFile(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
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
    std::optional<std::string> skip;
    std::shared_ptr<SocketFile> socket;
};

struct FailureCase {
    const char* name;
    std::function<Prepared(const TempDir&, player::StreamAllocator&)> prepare;
    std::vector<std::size_t> allocations;
    platform::FileError error; // what the player says stopped the load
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
    const Prepared prepared = c.prepare(dir, allocate);
    if (prepared.skip) {
        GTEST_SKIP() << *prepared.skip;
    }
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
    EXPECT_EQ(player.LoadFileError(), c.error) << platform::Describe(player.LoadFileError());

    allocate = player::ResizeStream;
    LoadNew("later.ayr", StreamBytes(70, 98));
    EXPECT_FALSE(player.LoadFileError()) << "a load that reads its file leaves no error behind";
}

Prepared FileOfSize(const TempDir& dir, off_t size) {
    const std::string path = dir.Path("big.ayr");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, size) == 0;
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

const FailureCase kFailures[] = {
    {"vanished",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Write("gone.ayr", StreamBytes(42));
         std::filesystem::remove(path);
         return Prepared{path, std::nullopt, nullptr};
     },
     {},
     {platform::FileError::Kind::System, ENOENT, 0}},
    {"no_read_permission",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Write("locked.ayr", StreamBytes(42));
         ::chmod(path.c_str(), 0);
         if (::geteuid() == 0) {
             return Prepared{path, "running as root, which reads files whatever their permissions", nullptr};
         }
         return Prepared{path, std::nullopt, nullptr};
     },
     {},
     {platform::FileError::Kind::System, EACCES, 0}},
    {"directory",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Path("folder.ayr");
         std::filesystem::create_directory(path);
         return Prepared{path, std::nullopt, nullptr};
     },
     {},
     {platform::FileError::Kind::System, EISDIR, 0}},
    {"fifo_without_writer",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Path("pipe.ayr");
         if (::mkfifo(path.c_str(), 0644) != 0) {
             throw std::runtime_error("mkfifo failed");
         }
         return Prepared{path, std::nullopt, nullptr};
     },
     {},
     {platform::FileError::Kind::NotRegular, 0, 0}},
    {"device",
     [](const TempDir&, player::StreamAllocator&) {
         return Prepared{"/dev/null", std::nullopt, nullptr};
     },
     {},
     {platform::FileError::Kind::NotRegular, 0, 0}},
    {"socket",
     [](const TempDir& dir, player::StreamAllocator&) {
         const std::string path = dir.Path("sock.ayr");
         return Prepared{path, std::nullopt, std::make_shared<SocketFile>(path)};
     },
     {},
     {platform::FileError::Kind::NotRegular, 0, 0}},
    {"two_gib",
     [](const TempDir& dir, player::StreamAllocator&) { return FileOfSize(dir, off_t{1} << 31); },
     {},
     {platform::FileError::Kind::TooLarge, 0, (std::uint64_t{1} << 31) - 1}},
    {"largest_size_without_memory",
     [](const TempDir& dir, player::StreamAllocator& allocate) {
         allocate = NoMemory;
         return FileOfSize(dir, (off_t{1} << 31) - 1);
     },
     {2147483646},
     {platform::FileError::Kind::NoMemory, 0, 0}},
    {"no_memory",
     [](const TempDir& dir, player::StreamAllocator& allocate) {
         allocate = NoMemory;
         return Prepared{dir.Write("tune.ayr", StreamBytes(42)), std::nullopt, nullptr};
     },
     {42},
     {platform::FileError::Kind::NoMemory, 0, 0}},
    {"shrinks_while_read",
     [](const TempDir& dir, player::StreamAllocator& allocate) {
         const std::string path = dir.Write("tune.ayr", StreamBytes(42));
         allocate = [path](std::vector<std::uint8_t>& data, std::size_t n) {
             ::truncate(path.c_str(), 30);
             data.resize(n);
         };
         return Prepared{path, std::nullopt, nullptr};
     },
     {42},
     {platform::FileError::Kind::Changed, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Failures, LoadFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, LoadingThePlayingFileStartsItAgainFromFrameOne) {
    const std::string bytes = StreamBytes(8 * 14);
    const std::string path = LoadNew("tune.ayr", bytes);
    player.PortOpen = true;
    player.TimerTick();
    player.TimerTick();
    player.Load(path);
    player.TimerTick();
    EXPECT_THAT(sent.Take(),
                ElementsAre(FramePacket(bytes, 1), FramePacket(bytes, 2), FramePacket(bytes, 1)));
}

TEST_F(PlayerTest, FileOpenForWritingElsewhereLoads) {
    const std::string bytes = StreamBytes(28);
    const std::string path = dir.Write("tune.ayr", bytes);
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
    player.ReleaseStream();
    player.Play();
    player.PortOpen = true;
    player.TimerTick();
    EXPECT_EQ(player.StreamSize(), 0);
    EXPECT_FALSE(player.Playing());
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence));
}

} // namespace

// What a load's runner lets run while the file is read: the clock goes on
// sending silence, and a second Load is refused and changes nothing, so the
// first load's messages and stream stay its own.
TEST_F(PlayerTest, WhileTheRunnerReadsTheClockSendsSilenceAndASecondLoadIsRefused) {
    const std::string first = StreamBytes(4 * 14, 5);
    const std::string second = dir.Write("second.ayr", StreamBytes(6 * 14, 9));
    LoadNew("playing.ayr", StreamBytes(3 * 14));
    player.PortOpen = true;
    Forget();
    std::optional<bool> secondLoaded;
    int runs = 0;
    player.SetLoadRunner([&](const std::function<void()>& work) {
        ++runs;
        player.TimerTick();
        secondLoaded = player.Load(second);
        work();
    });
    LoadNew("first.ayr", first);
    player.TimerTick();

    EXPECT_EQ(runs, 1);
    EXPECT_EQ(secondLoaded, false);
    EXPECT_THAT(sent.Take(), ElementsAre(kSilence, FramePacket(first, 1)));
    EXPECT_THAT(view.log, ElementsAre("progress:0", "repaint", "enabled:1")) << "one Stop, one load";
    EXPECT_THAT(allocations, ElementsAre(first.size()));
    EXPECT_EQ(player.StreamSize(), 4 * 14);
}

// An exception out of the runner leaves the player able to load again.
TEST_F(PlayerTest, ALoadWhoseRunnerThrowsLeavesLoadUsable) {
    const std::string bytes = StreamBytes(4 * 14);
    player.SetLoadRunner([](const std::function<void()>&) { throw std::runtime_error("no thread"); });
    EXPECT_THROW(LoadNew("tune.ayr", bytes), std::runtime_error);
    player.SetLoadRunner(player::RunHere);
    EXPECT_TRUE(player.Load(dir.Write("again.ayr", bytes)));
    EXPECT_EQ(player.StreamSize(), 4 * 14);
}
