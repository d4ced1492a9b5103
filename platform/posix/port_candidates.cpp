#include "platform/port_candidates.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace platform {

namespace {

namespace fs = std::filesystem;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), IsDigit);
}

std::string ReadSmallFile(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    return {first, text.end()};
}

// Virtual terminals and pseudo-terminals, which have no device link in sysfs
// anyway; listed so that a driver exposing one never gets it probed.
bool IsVirtualTerminal(std::string_view name) {
    if (name == "tty" || name == "console" || name == "ptmx" || name == "ttyprintk") {
        return true;
    }
    if (name.starts_with("pty") || name.starts_with("pts")) {
        return true;
    }
    if (!name.starts_with("tty")) {
        return false;
    }
    const std::string_view rest = name.substr(3);
    if (!rest.empty() && AllDigits(rest)) {
        return true; // tty0, tty1, ...
    }
    // BSD-style pty slaves: tty[p-za-e][0-9a-f].
    if (rest.size() == 2) {
        const char series = rest[0];
        const char unit = rest[1];
        const bool seriesOk = (series >= 'p' && series <= 'z') || (series >= 'a' && series <= 'e');
        const bool unitOk = IsDigit(unit) || (unit >= 'a' && unit <= 'f');
        return seriesOk && unitOk;
    }
    return false;
}

std::set<std::string> ActiveConsoles(const fs::path& ttyClass) {
    std::istringstream names(ReadSmallFile(ttyClass / "console" / "active"));
    return {std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
}

bool IsConsole(const fs::path& entry, const std::set<std::string>& active) {
    if (active.contains(entry.filename().string())) {
        return true;
    }
    const std::string flag = Trimmed(ReadSmallFile(entry / "console"));
    return flag == "Y" || flag == "1";
}

// Runs of digits compare by value, so ttyS2 comes before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && IsDigit(a[ei])) {
                ++ei;
            }
            while (ej < b.size() && IsDigit(b[ej])) {
                ++ej;
            }
            std::string_view da(a.data() + i, ei - i);
            std::string_view db(b.data() + j, ej - j);
            while (da.size() > 1 && da.front() == '0') {
                da.remove_prefix(1);
            }
            while (db.size() > 1 && db.front() == '0') {
                db.remove_prefix(1);
            }
            if (da.size() != db.size()) {
                return da.size() < db.size();
            }
            if (da != db) {
                return da < db;
            }
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j) {
        return a.size() - i < b.size() - j;
    }
    return a < b;
}

} // namespace

std::vector<std::string> ListSerialPortCandidates(const fs::path& sysRoot, const fs::path& devRoot) {
    const fs::path ttyClass = sysRoot / "class" / "tty";
    const std::set<std::string> active = ActiveConsoles(ttyClass);

    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(ttyClass, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        const std::string name = entry.filename().string();
        std::error_code linkError;
        if (!fs::exists(fs::symlink_status(entry / "device", linkError)) || IsVirtualTerminal(name) ||
            IsConsole(entry, active)) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);

    std::vector<std::string> devices;
    devices.reserve(names.size());
    for (const std::string& name : names) {
        devices.push_back((devRoot / name).string());
    }
    return devices;
}

std::string NoPortAdvice() {
    return "No serial port to list: no board is plugged in, or its port is not yours to open. "
           "Plug in the board; join the dialout group and log in again; or start pyxton-board "
           "to try Pyxton without hardware.";
}

} // namespace platform
