#include "platform/file.h"

#include "platform/posix/unique_fd.h"
#include "platform/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

FileError SystemError(int code) {
    return {FileError::Kind::System, code, 0};
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, FileError& error) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = SystemError(errno);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside path, named so that a folder listing hides it; removed
// again unless Keep is called.
class TemporaryFile {
public:
    TemporaryFile(const std::string& path, FileError& error) {
        const auto slash = path.find_last_of('/');
        const std::string prefix = slash == std::string::npos
                                       ? "." + path
                                       : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::minstd_rand random(seed());
        std::uniform_int_distribution<std::size_t> letter(0, sizeof(kLetters) - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + ".";
            for (int i = 0; i < 8; ++i) {
                name += kLetters[letter(random)];
            }
            // 0666 lets the umask decide, as for any new file.
            fd_.Reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
            if (fd_) {
                path_ = std::move(name);
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        error = SystemError(errno);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        fd_.Reset();
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    [[nodiscard]] int Fd() const { return fd_.Get(); }
    [[nodiscard]] const std::string& Path() const { return path_; }
    bool Close(FileError& error) {
        if (::close(fd_.Release()) != 0) {
            error = SystemError(errno);
            return false;
        }
        return true;
    }
    void Keep() { path_.clear(); }

private:
    posix::UniqueFd fd_;
    std::string path_;
};

} // namespace

bool IsFolder(const FileError& error) {
    return error.kind == FileError::Kind::System && error.code == EISDIR;
}

struct ReadOnlyFile::Handle {
    posix::UniqueFd fd;
    std::uint64_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, FileError& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = SystemError(errno);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        error = SystemError(EISDIR);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = {FileError::Kind::NotRegular, 0, 0};
        return std::nullopt;
    }
    // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the
    // open; the fstat below then turns it down.
    auto handle = std::make_unique<Handle>();
    handle->fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!handle->fd) {
        error = SystemError(errno);
        return std::nullopt;
    }
    if (::fstat(handle->fd.Get(), &info) != 0) {
        error = SystemError(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = {FileError::Kind::NotRegular, 0, 0};
        return std::nullopt;
    }
    handle->size = static_cast<std::uint64_t>(info.st_size);
    return ReadOnlyFile(std::move(handle));
}

std::uint64_t ReadOnlyFile::Size() const {
    return handle_->size;
}

bool ReadOnlyFile::ReadExactly(std::span<std::uint8_t> to, FileError& error) {
    while (!to.empty()) {
        const ssize_t got = ::read(handle_->fd.Get(), to.data(), to.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = SystemError(errno);
            return false;
        }
        if (got == 0) {
            error = {FileError::Kind::Changed, 0, 0};
            return false;
        }
        to = to.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

bool ReadOnlyFile::Close(FileError& error) {
    // Linux releases the descriptor even when close fails, so it is never
    // closed twice.
    if (::close(handle_->fd.Release()) != 0) {
        error = SystemError(errno);
        return false;
    }
    return true;
}

FileError WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    // A rename replaces whatever has the name: a device node such as
    // /dev/null, or a FIFO, would be swapped for a file.
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return SystemError(EISDIR);
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        return {FileError::Kind::NotRegular, 0, 0};
    }
    FileError error;
    TemporaryFile file(path, error);
    if (error) {
        return error;
    }
    if (exists && ::fchmod(file.Fd(), existing.st_mode & 07777) != 0) {
        return SystemError(errno);
    }
    if (!WriteAll(file.Fd(), bytes, error)) {
        return error;
    }
    if (::fsync(file.Fd()) != 0) {
        return SystemError(errno);
    }
    if (!file.Close(error)) {
        return error;
    }
    if (::rename(file.Path().c_str(), path.c_str()) != 0) {
        return SystemError(errno);
    }
    file.Keep();
    // The rename lasts through a power cut only once the folder is on the
    // disk too. Some file systems cannot sync a folder; the file is in place
    // by now either way.
    posix::UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) {
        (void)::fsync(folder.Get());
    }
    return error;
}

} // namespace platform
