#include "player/tune_files.h"

#include "platform/file.h"
#include "platform/folder.h"
#include "tunes/file_limit.h"
#include "tunes/read_tune.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>

namespace player {
namespace {

std::string LowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// "NAME: why", one line of a report.
std::string Problem(const std::string& name, const std::string& why) {
    std::string line = name;
    line += ": ";
    line += why;
    return line;
}

EntryFacts Unplayable(std::string problem) {
    EntryFacts facts;
    facts.playable = false;
    facts.problem = std::move(problem);
    return facts;
}

void ExpandPlaylist(const std::string& name, Expansion& out) {
    const platform::FileContent content = platform::ReadWholeFile(name, tunes::kMaxTuneFileBytes);
    if (content.error) {
        out.problems.push_back(Problem(name, platform::Describe(content.error)));
        return;
    }
    const std::string text(content.bytes.begin(), content.bytes.end());
    M3uRead read = ParseM3u(text, std::filesystem::path(name).parent_path());
    for (const std::string& problem : read.problems) {
        out.problems.push_back(Problem(name, problem));
    }
    for (M3uEntry& entry : read.entries) {
        std::string why;
        const platform::PathKind kind = platform::KindOf(entry.path, &why);
        if (kind == platform::PathKind::File) {
            out.entries.push_back(std::move(entry));
        } else {
            out.problems.push_back(
                Problem(entry.path, (kind == platform::PathKind::Missing ? why : "not a tune file")));
        }
    }
}

} // namespace

bool IsTuneFile(const std::string& path) {
    if (LowerExtension(path) == ".ayr") {
        return true;
    }
    platform::FileError error;
    auto file = platform::ReadOnlyFile::Open(path, error);
    if (!file || file->Size() > tunes::kMaxTuneFileBytes) {
        return false;
    }
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(file->Size(), kSniffBytes)));
    if (!file->ReadExactly(head, error)) {
        return false;
    }
    try {
        // A file cut at kSniffBytes is still recognised: the reader then
        // says it is cut short rather than that it is not its format.
        return tunes::IsKnownTune(head);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool IsPlaylistName(const std::string& path) {
    const std::string extension = LowerExtension(path);
    return extension == ".m3u" || extension == ".m3u8";
}

EntryFacts Examine(const std::string& path, std::size_t song) {
    platform::FileError error;
    auto file = platform::ReadOnlyFile::Open(path, error);
    if (!file) {
        return Unplayable(platform::Describe(error));
    }
    const std::uint64_t size = file->Size();
    if (size > tunes::kMaxTuneFileBytes) {
        // Too large for any tune: a register stream, read only when played.
        EntryFacts facts;
        facts.frames = static_cast<std::size_t>(size / tunes::kRegisterCount - 1);
        return facts;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
        if (!file->ReadExactly(bytes, error)) {
            return Unplayable(platform::Describe(error));
        }
        tunes::ReadResult read = tunes::ReadTune(bytes, tunes::ReadOptions{song});
        if (!read.tune) {
            return Unplayable(read.error);
        }
        EntryFacts facts;
        facts.title = read.tune->songName.empty() ? read.tune->title : read.tune->songName;
        facts.author = read.tune->author;
        facts.format = read.tune->format == "AYR" ? std::string() : read.tune->format;
        facts.frames = read.tune->frames.size();
        facts.songCount = read.tune->songCount;
        return facts;
    } catch (const std::bad_alloc&) {
        return Unplayable("not enough memory to read it");
    }
}

Expansion Expand(const std::vector<std::string>& names, std::optional<std::size_t> song,
                 const std::atomic<bool>* cancel) {
    Expansion out;
    for (const std::string& name : names) {
        if (cancel != nullptr && cancel->load()) {
            break;
        }
        std::string why;
        switch (platform::KindOf(name, &why)) {
        case platform::PathKind::Missing:
            out.problems.push_back(Problem(name, why));
            break;
        case platform::PathKind::Other:
            out.problems.push_back(name + ": not a regular file");
            break;
        case platform::PathKind::Folder: {
            platform::FolderListing listing = platform::FilesBelow(name, cancel);
            out.problems.insert(out.problems.end(), listing.problems.begin(), listing.problems.end());
            const std::size_t before = out.entries.size();
            for (std::string& file : listing.files) {
                if (cancel != nullptr && cancel->load()) {
                    break;
                }
                if (IsTuneFile(file)) {
                    out.entries.push_back({std::move(file), 1, true});
                }
            }
            if (out.entries.size() == before && listing.problems.empty()) {
                out.problems.push_back(name + ": no tunes in this folder");
            }
            break;
        }
        case platform::PathKind::File:
            if (IsPlaylistName(name)) {
                ExpandPlaylist(name, out);
            } else {
                out.entries.push_back({name, song.value_or(1), !song.has_value()});
            }
            break;
        }
    }
    return out;
}

} // namespace player
