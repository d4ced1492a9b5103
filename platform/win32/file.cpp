#include "platform/file.h"

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

#include <random>
#include <windows.h>

namespace platform {
namespace {

// "An operation is not supported on a directory": what a read of a folder
// is told on Windows 10 and later; older headers lack the name.
constexpr int kIsFolder = 336;

FileError SystemError(DWORD code) {
    return {FileError::Kind::System, static_cast<int>(code), 0};
}

FileError LastError() {
    return SystemError(::GetLastError());
}

bool WriteAll(HANDLE file, std::span<const std::uint8_t> bytes, FileError& error) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(bytes.size());
        DWORD put = 0;
        if (::WriteFile(file, bytes.data(), chunk, &put, nullptr) == 0) {
            error = LastError();
            return false;
        }
        bytes = bytes.subspan(put);
    }
    return true;
}

// A new hidden file beside path, removed again unless Keep is called.
class TemporaryFile {
public:
    TemporaryFile(const std::wstring& path, FileError& error) {
        static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::minstd_rand random(seed());
        std::uniform_int_distribution<std::size_t> letter(0, (sizeof(kLetters) / sizeof(wchar_t)) - 2);
        DWORD code = ERROR_FILE_EXISTS;
        for (int attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
            std::wstring name = path + L".";
            for (int i = 0; i < 8; ++i) {
                name += kLetters[letter(random)];
            }
            name += L".tmp";
            file_.Reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr));
            if (file_) {
                path_ = std::move(name);
                return;
            }
            code = ::GetLastError();
        }
        error = SystemError(code);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        file_.Reset();
        if (!path_.empty()) {
            ::DeleteFileW(path_.c_str());
        }
    }

    [[nodiscard]] HANDLE Handle() const { return file_.Get(); }
    [[nodiscard]] const std::wstring& Path() const { return path_; }
    bool Close(FileError& error) {
        if (::CloseHandle(file_.Release()) == 0) {
            error = LastError();
            return false;
        }
        return true;
    }
    void Keep() { path_.clear(); }

private:
    win32::UniqueHandle file_;
    std::wstring path_;
};

} // namespace

bool IsFolder(const FileError& error) {
    return error.kind == FileError::Kind::System && error.code == kIsFolder;
}

struct ReadOnlyFile::Handle {
    win32::UniqueHandle file;
    std::uint64_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, FileError& error) {
    const std::wstring wide = win32::Widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = LastError();
        return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = SystemError(kIsFolder);
        return std::nullopt;
    }
    // Others may go on writing, renaming or deleting the file while it is
    // read, as on Linux; a file that shrinks meanwhile is caught as Changed.
    auto handle = std::make_unique<Handle>();
    handle->file.Reset(::CreateFileW(wide.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle->file) {
        error = LastError();
        return std::nullopt;
    }
    // A name such as COM1 or a pipe's opens a device, never a disk file.
    if (::GetFileType(handle->file.Get()) != FILE_TYPE_DISK) {
        error = {FileError::Kind::NotRegular, 0, 0};
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle->file.Get(), &size) == 0) {
        error = LastError();
        return std::nullopt;
    }
    handle->size = static_cast<std::uint64_t>(size.QuadPart);
    return ReadOnlyFile(std::move(handle));
}

std::uint64_t ReadOnlyFile::Size() const {
    return handle_->size;
}

bool ReadOnlyFile::ReadExactly(std::span<std::uint8_t> to, FileError& error) {
    while (!to.empty()) {
        const DWORD chunk = to.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(to.size());
        DWORD got = 0;
        if (::ReadFile(handle_->file.Get(), to.data(), chunk, &got, nullptr) == 0) {
            error = LastError();
            return false;
        }
        if (got == 0) {
            error = {FileError::Kind::Changed, 0, 0};
            return false;
        }
        to = to.subspan(got);
    }
    return true;
}

bool ReadOnlyFile::Close(FileError& error) {
    if (::CloseHandle(handle_->file.Release()) == 0) {
        error = LastError();
        return false;
    }
    return true;
}

FileError WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::wstring wide = win32::Widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return SystemError(kIsFolder);
    }
    // A device name (NUL, COM1) has no attributes of a disk file to keep.
    if (exists && (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return {FileError::Kind::NotRegular, 0, 0};
    }
    FileError error;
    TemporaryFile file(wide, error);
    if (error) {
        return error;
    }
    if (!WriteAll(file.Handle(), bytes, error)) {
        return error;
    }
    if (::FlushFileBuffers(file.Handle()) == 0) {
        return LastError();
    }
    if (!file.Close(error)) {
        return error;
    }
    // Write-through: the rename is on the disk when this returns. The new
    // file takes the folder's permissions, as any new file there would.
    if (::MoveFileExW(file.Path().c_str(), wide.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return LastError();
    }
    file.Keep();
    if (exists) {
        (void)::SetFileAttributesW(
            wide.c_str(),
            attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    } else {
        (void)::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    return error;
}

} // namespace platform
