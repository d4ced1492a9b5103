#include "platform/folder.h"

#include "platform/system_error.h"
#include "platform/win32/wide_text.h"

#include <algorithm>
#include <filesystem>
#include <windows.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// std::filesystem reads a narrow string in the process's code page; the
// program's strings are UTF-8, so paths are made from and turned back into
// UTF-16 here.
fs::path ToPath(const std::string& utf8) {
    return {win32::Widen(utf8)};
}

std::string FromPath(const fs::path& path) {
    return win32::Narrow(path.native());
}

// The system's own words: std::error_code's message is the C library's,
// and for Win32 codes that can be blank.
std::string Words(const std::error_code& error) {
    return error.category() == std::system_category() ? SysErrorMessage(error.value()) : error.message();
}

} // namespace

PathKind KindOf(const std::string& path, std::string* why) {
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (why != nullptr) {
            *why = SysErrorMessage(static_cast<int>(::GetLastError()));
        }
        return PathKind::Missing;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PathKind::Folder;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Other : PathKind::File;
}

FolderListing FilesBelow(const std::string& folder, const std::atomic<bool>* cancel) {
    FolderListing listing;
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(ToPath(folder), fs::directory_options::skip_permission_denied,
                                          error);
    if (error) {
        listing.problems.push_back(folder + ": " + Words(error));
        return listing;
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            listing.problems.push_back(folder + ": " + Words(error));
            break;
        }
        if (cancel != nullptr && cancel->load()) {
            break;
        }
        std::error_code kindError;
        if (walk->is_regular_file(kindError)) {
            files.push_back(walk->path());
        }
    }
    std::sort(files.begin(), files.end());
    listing.files.reserve(files.size());
    for (const fs::path& file : files) {
        listing.files.push_back(FromPath(file));
    }
    return listing;
}

} // namespace platform
