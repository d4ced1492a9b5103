#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace platform {

enum class PathKind { Missing, Folder, File, Other };

// What is at path, following symbolic links; why, when given, gets the
// system's words for a path that cannot be looked at.
PathKind KindOf(const std::string& path, std::string* why = nullptr);

struct FolderListing {
    // Regular files anywhere below the folder, by name: compared folder by
    // folder, so a folder's files stay together.
    std::vector<std::string> files;
    // Folders that could not be read, one line each in plain words.
    std::vector<std::string> problems;
};

// Linked folders are not entered, so a link back up cannot loop. cancel,
// when given and set, ends the walk early with what was found so far.
FolderListing FilesBelow(const std::string& folder, const std::atomic<bool>* cancel = nullptr);

} // namespace platform
