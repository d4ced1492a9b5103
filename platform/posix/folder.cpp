#include "platform/folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform {

PathKind KindOf(const std::string& path, std::string* why) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        if (why != nullptr) {
            *why = error ? error.message()
                         : std::make_error_code(std::errc::no_such_file_or_directory).message();
        }
        return PathKind::Missing;
    }
    if (std::filesystem::is_directory(status)) {
        return PathKind::Folder;
    }
    return std::filesystem::is_regular_file(status) ? PathKind::File : PathKind::Other;
}

FolderListing FilesBelow(const std::string& folder, const std::atomic<bool>* cancel) {
    namespace fs = std::filesystem;
    FolderListing listing;
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        listing.problems.push_back(folder + ": " + error.message());
        return listing;
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            // The walk cannot go on past a failed step.
            listing.problems.push_back(folder + ": " + error.message());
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
    // path's own order compares name by name, not character by character.
    std::sort(files.begin(), files.end());
    listing.files.reserve(files.size());
    for (const fs::path& file : files) {
        listing.files.push_back(file.string());
    }
    return listing;
}

} // namespace platform
