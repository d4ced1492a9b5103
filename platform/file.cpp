#include "platform/file.h"

#include "platform/system_error.h"

#include <new>
#include <utility>

namespace platform {
namespace {

std::string SizeInWords(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    if (bytes >= kGiB && bytes % kGiB == 0) {
        return std::to_string(bytes / kGiB) + " GiB";
    }
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

std::string Describe(const FileError& error) {
    switch (error.kind) {
    case FileError::Kind::None:
        return {};
    case FileError::Kind::System:
        return SysErrorMessage(error.code);
    case FileError::Kind::NotRegular:
        return "not a regular file";
    case FileError::Kind::TooLarge:
        return "larger than " + SizeInWords(error.limit);
    case FileError::Kind::Changed:
        return "the file changed while it was read";
    case FileError::Kind::NoMemory:
        return "not enough memory";
    }
    return "unknown error";
}

FileContent ReadWholeFile(const std::string& path, std::uint64_t maxSize) {
    FileContent content;
    auto file = ReadOnlyFile::Open(path, content.error);
    if (!file) {
        return content;
    }
    if (file->Size() > maxSize) {
        content.error = {FileError::Kind::TooLarge, 0, maxSize};
        return content;
    }
    try {
        content.bytes.resize(static_cast<std::size_t>(file->Size()));
    } catch (const std::bad_alloc&) {
        content.error = {FileError::Kind::NoMemory, 0, 0};
        return content;
    }
    if (!file->ReadExactly(content.bytes, content.error) || !file->Close(content.error)) {
        std::vector<std::uint8_t>{}.swap(content.bytes);
    }
    return content;
}

} // namespace platform
