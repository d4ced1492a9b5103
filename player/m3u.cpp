#include "player/m3u.h"

#include <charconv>

namespace player {
namespace {

constexpr std::string_view kSongTag = "#PYXTON-SONG:";

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A file:// address's path, %XX escapes undone; nullopt when it is not a
// local one.
std::optional<std::string> FileUrlPath(std::string_view url) {
    url.remove_prefix(std::string_view("file://").size());
    if (url.starts_with("localhost/")) {
        url.remove_prefix(std::string_view("localhost").size());
    }
    if (!url.starts_with("/")) {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && HexValue(url[i + 1]) >= 0 && HexValue(url[i + 2]) >= 0) {
            path += static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

bool HasScheme(std::string_view line) {
    const std::size_t colon = line.find("://");
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

std::string Extinf(const PlaylistEntry& entry) {
    long long seconds = -1;
    std::string shown = std::filesystem::path(entry.path).filename().string();
    if (entry.facts && entry.facts->playable) {
        seconds = static_cast<long long>(entry.facts->frames / 50);
        if (!entry.facts->title.empty()) {
            shown = entry.facts->author.empty() ? entry.facts->title
                                                : entry.facts->author + " - " + entry.facts->title;
        }
    }
    for (char& c : shown) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return "#EXTINF:" + std::to_string(seconds) + "," + shown + "\n";
}

} // namespace

M3uRead ParseM3u(std::string_view text, const std::filesystem::path& folder) {
    M3uRead read;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::size_t song = 0; // 0: none named for the next path
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty()) {
            continue;
        }
        if (line.starts_with(kSongTag)) {
            const std::string_view digits = line.substr(kSongTag.size());
            std::size_t value = 0;
            const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error == std::errc{} && at == digits.data() + digits.size() && value >= 1) {
                song = value;
            } else {
                read.problems.push_back("line " + std::to_string(number) +
                                        ": not a song number: " + std::string(digits));
            }
            continue;
        }
        if (line.starts_with("#")) {
            continue;
        }
        std::filesystem::path path;
        if (line.starts_with("file://")) {
            const auto local = FileUrlPath(line);
            if (!local) {
                read.problems.push_back("line " + std::to_string(number) +
                                        ": not a local file: " + std::string(line));
                song = 0;
                continue;
            }
            path = *local;
        } else if (HasScheme(line)) {
            read.problems.push_back("line " + std::to_string(number) +
                                    ": not a local file: " + std::string(line));
            song = 0;
            continue;
        } else {
            path = std::filesystem::path(line);
        }
        if (path.is_relative()) {
            path = folder / path;
        }
        read.entries.push_back({path.lexically_normal().string(), song == 0 ? 1 : song, song == 0});
        song = 0;
    }
    return read;
}

std::string WriteM3u(const std::vector<PlaylistEntry>& entries, const std::filesystem::path& folder) {
    std::string text = "#EXTM3U\n";
    const std::filesystem::path base = folder.lexically_normal();
    for (const PlaylistEntry& entry : entries) {
        if (entry.path.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        const std::filesystem::path path = std::filesystem::path(entry.path).lexically_normal();
        std::filesystem::path written = path;
        if (path.is_absolute() && base.is_absolute()) {
            const std::filesystem::path relative = path.lexically_relative(base);
            if (!relative.empty() && *relative.begin() != "..") {
                written = relative;
            }
        }
        text += Extinf(entry);
        if (!entry.allSongs || entry.song != 1) {
            text += std::string(kSongTag) + std::to_string(entry.song) + "\n";
        }
        std::string line = written.string();
        // A line that opens with '#' would be read back as a comment.
        if (line.starts_with("#")) {
            line.insert(0, "./");
        }
        text += line;
        text += '\n';
    }
    return text;
}

} // namespace player
