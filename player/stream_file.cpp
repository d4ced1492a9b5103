#include "player/player.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace player {
namespace {

// StreamSize is a signed 32-bit count.
constexpr off_t kSizeLimit = off_t{1} << 31;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    [[nodiscard]] int Get() const { return fd_; }

    // A failed close counts as a failed load. Linux releases the descriptor
    // even then, so it is never closed twice.
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

bool ReadExactly(int fd, std::uint8_t* to, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, to, count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false; // an error, or the file shrank while it was read
        }
        to += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ReadUsable(int fd, std::vector<std::uint8_t>& bytes, const StreamAllocator& allocate) {
    struct stat info {};
    // The path may have been replaced since it was checked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (info.st_size >= kSizeLimit) {
        return false;
    }
    if (info.st_size < off_t{2} * FrameSize) {
        return true;
    }
    const auto usable = static_cast<std::size_t>(info.st_size - info.st_size % FrameSize);
    try {
        allocate(bytes, usable);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return bytes.size() == usable && ReadExactly(fd, bytes.data(), usable);
}

} // namespace

void ResizeStream(std::vector<std::uint8_t>& data, std::size_t n) {
    data.resize(n);
}

std::optional<std::vector<std::uint8_t>> ReadStreamFile(const std::string& path,
                                                        const StreamAllocator& allocate) {
    // Only regular files are opened at all: opening a FIFO without a writer
    // can wait forever, and opening a terminal or another device can change
    // the device's state (a serial line raises DTR when opened).
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the
    // open; the fstat below then turns it down.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    const bool read = ReadUsable(file.Get(), bytes, allocate);
    const bool closed = file.Close();
    if (!read || !closed) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace player
