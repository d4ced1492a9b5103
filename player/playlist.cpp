#include "player/playlist.h"

#include "ay/registers.h"
#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace player {

Playlist::Playlist(std::uint32_t seed) : random_(seed) {}

std::optional<std::size_t> Playlist::Current() const {
    if (detached_ || cursor_ >= order_.size()) {
        return std::nullopt;
    }
    return IndexOf(order_[cursor_]);
}

std::optional<std::size_t> Playlist::IndexOf(std::uint64_t id) const {
    const auto found = rowOf_.find(id);
    if (found == rowOf_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void Playlist::Reindex() {
    rowOf_.clear();
    rowOf_.reserve(entries_.size());
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        rowOf_[entries_[row].id] = row;
    }
}

std::vector<std::uint64_t> Playlist::Add(const std::string& path, std::size_t song, bool allSongs) {
    PlaylistEntry entry;
    entry.path = path;
    entry.song = song;
    entry.allSongs = allSongs;
    entry.id = nextId_++;
    const std::uint64_t id = entry.id;
    rowOf_[id] = entries_.size();
    entries_.push_back(std::move(entry));
    if (!shuffle_) {
        order_.push_back(id);
    } else {
        // Among the entries this pass has still to play.
        const std::size_t first = detached_ ? cursor_ : std::min(cursor_ + 1, order_.size());
        std::uniform_int_distribution<std::size_t> where(first, order_.size());
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(where(random_)), id);
    }
    return {id};
}

void Playlist::Remove(const std::vector<std::size_t>& rows) {
    std::unordered_set<std::uint64_t> gone;
    for (const std::size_t row : rows) {
        if (row < entries_.size()) {
            gone.insert(entries_[row].id);
        }
    }
    if (gone.empty()) {
        return;
    }
    const bool currentGoes = !detached_ && cursor_ < order_.size() && gone.contains(order_[cursor_]);
    std::size_t survivorsBefore = 0;
    for (std::size_t at = 0; at < cursor_ && at < order_.size(); ++at) {
        survivorsBefore += gone.contains(order_[at]) ? 0 : 1;
    }
    std::erase_if(order_, [&](std::uint64_t id) { return gone.contains(id); });
    std::erase_if(entries_, [&](const PlaylistEntry& e) { return gone.contains(e.id); });
    cursor_ = survivorsBefore;
    detached_ = detached_ || currentGoes;
    Reindex();
}

void Playlist::Clear() {
    entries_.clear();
    order_.clear();
    rowOf_.clear();
    cursor_ = 0;
    detached_ = true;
}

void Playlist::Move(const std::vector<std::size_t>& rows, std::size_t before) {
    std::vector<bool> moving(entries_.size(), false);
    std::vector<PlaylistEntry> moved;
    for (const std::size_t row : rows) {
        if (row < entries_.size() && !moving[row]) {
            moving[row] = true;
            moved.push_back(entries_[row]);
        }
    }
    if (moved.empty()) {
        return;
    }
    std::vector<PlaylistEntry> reordered;
    reordered.reserve(entries_.size());
    std::size_t insertAt = 0;
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        if (!moving[row]) {
            insertAt += row < before ? 1 : 0;
            reordered.push_back(std::move(entries_[row]));
        }
    }
    reordered.insert(reordered.begin() + static_cast<std::ptrdiff_t>(insertAt),
                     std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    entries_ = std::move(reordered);
    Reindex();
    if (!shuffle_) {
        // Plain values, not an optional: GCC's sanitizer builds see an
        // optional's payload as maybe uninitialised here.
        const bool hasCurrent = !detached_ && cursor_ < order_.size();
        const std::uint64_t current = hasCurrent ? order_[cursor_] : 0;
        order_.clear();
        for (const PlaylistEntry& e : entries_) {
            order_.push_back(e.id);
        }
        if (hasCurrent) {
            cursor_ = IndexOf(current).value_or(cursor_);
        }
    }
}

void Playlist::SetFacts(std::uint64_t id, const EntryFacts& facts) {
    const auto row = IndexOf(id);
    if (!row) {
        return;
    }
    PlaylistEntry& entry = entries_[*row];
    entry.facts = facts;
    if (!entry.allSongs || entry.song != 1 || facts.songCount < 2) {
        return;
    }
    entry.allSongs = false;
    const std::string path = entry.path;
    const bool hasCurrent = !detached_ && cursor_ < order_.size();
    const std::uint64_t current = hasCurrent ? order_[cursor_] : 0;
    std::vector<PlaylistEntry> songs;
    for (std::size_t song = 2; song <= facts.songCount; ++song) {
        PlaylistEntry more;
        more.path = path;
        more.song = song;
        more.allSongs = false;
        more.id = nextId_++;
        songs.push_back(std::move(more));
    }
    const std::size_t shuffledFrom = detached_ ? cursor_ : std::min(cursor_ + 1, order_.size());
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(*row + 1), songs.begin(), songs.end());
    Reindex();
    if (!shuffle_) {
        order_.clear();
        for (const PlaylistEntry& e : entries_) {
            order_.push_back(e.id);
        }
        if (hasCurrent) {
            cursor_ = IndexOf(current).value_or(cursor_);
        }
        return;
    }
    for (const PlaylistEntry& song : songs) {
        std::uniform_int_distribution<std::size_t> where(shuffledFrom, order_.size());
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(where(random_)), song.id);
    }
}

void Playlist::Reorder(std::optional<std::uint64_t> first) {
    order_.clear();
    for (const PlaylistEntry& e : entries_) {
        order_.push_back(e.id);
    }
    if (shuffle_) {
        std::shuffle(order_.begin(), order_.end(), random_);
    }
    if (first) {
        const auto at = std::find(order_.begin(), order_.end(), *first);
        if (at != order_.end()) {
            std::rotate(order_.begin(), at, at + 1);
        }
    }
    cursor_ = 0;
}

void Playlist::SetShuffle(bool shuffle) {
    if (shuffle == shuffle_) {
        return;
    }
    const auto current = Current();
    shuffle_ = shuffle;
    if (current) {
        const std::uint64_t id = entries_[*current].id;
        Reorder(shuffle_ ? std::optional(id) : std::nullopt);
        cursor_ = shuffle_ ? 0 : *current;
        detached_ = false;
    } else {
        Reorder(std::nullopt);
        detached_ = true;
    }
}

void Playlist::Choose(std::size_t row) {
    if (row >= entries_.size()) {
        return;
    }
    if (shuffle_) {
        Reorder(entries_[row].id);
    } else {
        cursor_ = row;
    }
    detached_ = false;
}

std::optional<std::size_t> Playlist::Start() {
    if (entries_.empty()) {
        return std::nullopt;
    }
    Reorder(std::nullopt);
    detached_ = false;
    return Current();
}

bool Playlist::LoopsCurrent() const {
    return entries_.size() == 1 || repeat_ == Repeat::One;
}

std::optional<std::size_t> Playlist::CurrentOrEnd(std::size_t at) {
    cursor_ = at;
    detached_ = false;
    return Current();
}

std::optional<std::size_t> Playlist::Step(bool wrap) {
    if (order_.empty()) {
        return std::nullopt;
    }
    const std::size_t next = detached_ ? cursor_ : cursor_ + 1;
    if (next < order_.size()) {
        return CurrentOrEnd(next);
    }
    if (!wrap) {
        return std::nullopt;
    }
    const bool hadLast = !detached_ && cursor_ < order_.size();
    const std::uint64_t last = hadLast ? order_[cursor_] : 0;
    Reorder(std::nullopt);
    // A new pass does not open with the tune that closed the last one.
    if (shuffle_ && hadLast && order_.size() > 1 && order_.front() == last) {
        std::uniform_int_distribution<std::size_t> other(1, order_.size() - 1);
        std::swap(order_[0], order_[other(random_)]);
    }
    return CurrentOrEnd(0);
}

std::optional<std::size_t> Playlist::AfterEnd() {
    if (LoopsCurrent() && !detached_ && cursor_ < order_.size()) {
        return Current();
    }
    return Step(repeat_ == Repeat::All);
}

std::optional<std::size_t> Playlist::Next() {
    return Step(repeat_ == Repeat::All);
}

std::optional<std::size_t> Playlist::Previous() {
    if (order_.empty()) {
        return std::nullopt;
    }
    if (cursor_ > 0 && cursor_ <= order_.size()) {
        return CurrentOrEnd(cursor_ - 1);
    }
    if (repeat_ == Repeat::All) {
        return CurrentOrEnd(order_.size() - 1);
    }
    // At the first entry there is nothing before it: it starts again.
    return CurrentOrEnd(0);
}

std::vector<std::size_t> Playlist::PlayOrder() const {
    std::vector<std::size_t> rows;
    rows.reserve(order_.size());
    for (const std::uint64_t id : order_) {
        rows.push_back(*IndexOf(id));
    }
    return rows;
}

std::int64_t SeekFrame(double fraction, std::int64_t frames) {
    if (frames <= 0 || !(fraction > 0.0)) {
        return 0;
    }
    const double at = std::floor(std::min(fraction, 1.0) * static_cast<double>(frames));
    return std::min(static_cast<std::int64_t>(at), frames - 1);
}

std::int64_t SeekBy(std::int64_t frame, std::int64_t delta, std::int64_t frames) {
    if (frames <= 0) {
        return 0;
    }
    return std::clamp<std::int64_t>(frame + delta, 0, frames - 1);
}

EntryFacts EntryFactsOf(const TuneFacts& loaded) {
    EntryFacts facts;
    facts.title = loaded.title;
    facts.author = loaded.author;
    facts.format = loaded.format;
    facts.frames = static_cast<std::size_t>(std::max(loaded.frames, 0));
    facts.songCount = loaded.songCount;
    return facts;
}

std::string MinutesSeconds(std::int64_t frames) {
    const long long seconds = std::max<std::int64_t>(frames, 0) / ay::kFrameRate;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

} // namespace player
