#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Why a file could not be read or written.
struct FileError {
    enum class Kind {
        None,
        System,     // a system call failed with code
        NotRegular, // a FIFO, device, socket or folder: never opened for reading
        TooLarge,   // more than limit bytes
        Changed,    // ended before its size while it was read
        NoMemory,
    };
    Kind kind = Kind::None;
    int code = 0;            // System only
    std::uint64_t limit = 0; // TooLarge only

    explicit operator bool() const { return kind != Kind::None; }
    friend bool operator==(const FileError&, const FileError&) = default;
};

// Plain words for the user, without a trailing full stop: the system's own
// text for a failed system call.
std::string Describe(const FileError& error);

// True when the path named a folder, not a file: a program that takes both
// can say so in its own words.
bool IsFolder(const FileError& error);

// A regular file open for reading.
class ReadOnlyFile {
public:
    // Refuses anything but a regular file without opening it: opening a FIFO
    // without a writer can wait forever, and opening a terminal can change
    // the device's state (a serial line raises DTR). The open itself cannot
    // block, and what was opened is checked again, since the path may have
    // been replaced in between.
    static std::optional<ReadOnlyFile> Open(const std::string& path, FileError& error);

    ReadOnlyFile(ReadOnlyFile&&) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // The size when the file was opened.
    [[nodiscard]] std::uint64_t Size() const;
    // Fills to from where the last read ended; a file that ends first is
    // Changed.
    bool ReadExactly(std::span<std::uint8_t> to, FileError& error);
    // A failed close counts as a failed read.
    bool Close(FileError& error);

private:
    struct Handle;
    explicit ReadOnlyFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

struct FileContent {
    std::vector<std::uint8_t> bytes;
    FileError error; // bytes is empty when set
};

// The whole of the regular file at path, when it holds at most maxSize bytes.
FileContent ReadWholeFile(const std::string& path, std::uint64_t maxSize);

// Replaces path with bytes so that it holds either its earlier content or all
// of bytes, never a part: the bytes go to a new file in the same folder, are
// flushed to the disk, and the new file is renamed over path. Nothing is left
// behind on failure. An existing file's permissions are kept; anything at
// path but a regular file is left alone and refused.
FileError WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace platform
