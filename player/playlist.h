#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace player {

struct TuneFacts;

enum class Repeat { Off, All, One };

// What a whole read of an entry's file found; filled in after the entry is
// listed, since reading every file of an archive takes long.
struct EntryFacts {
    bool playable = true;
    std::string problem; // plain words, when not playable
    std::string title;
    std::string author;
    std::string format; // empty for a register stream
    std::size_t frames = 0;
    std::size_t songCount = 1;
};

// What a loaded tune tells of its entry: playable, every song it holds.
EntryFacts EntryFactsOf(const TuneFacts& loaded);

struct PlaylistEntry {
    std::string path;
    std::size_t song = 1;
    // Listed without a song number: when the file turns out to hold several
    // songs, each becomes an entry of its own.
    bool allSongs = true;
    std::optional<EntryFacts> facts;
    std::uint64_t id = 0; // the playlist's own, stable while the entry stays
};

// The order tunes play in, kept apart from the order they are listed in:
// without shuffle the two are the same; with shuffle every entry plays once
// per pass, in an order drawn afresh for each pass.
class Playlist {
public:
    explicit Playlist(std::uint32_t seed = std::random_device{}());

    [[nodiscard]] const std::vector<PlaylistEntry>& Entries() const { return entries_; }
    [[nodiscard]] std::size_t Size() const { return entries_.size(); }
    [[nodiscard]] bool Empty() const { return entries_.empty(); }
    // The listed position of the entry playing (or chosen to play); nullopt
    // when none is, or it was removed.
    [[nodiscard]] std::optional<std::size_t> Current() const;
    [[nodiscard]] std::optional<std::size_t> IndexOf(std::uint64_t id) const;

    // Appends; returns the ids given to the new entries.
    std::vector<std::uint64_t> Add(const std::string& path, std::size_t song = 1, bool allSongs = true);
    // Removes the listed positions (any order, duplicates and positions past
    // the end ignored). The entry playing may go: what follows it in the
    // play order comes next.
    void Remove(const std::vector<std::size_t>& rows);
    void Clear();
    // Moves the listed rows, in their order, to stand before row `before`
    // (Size() for the end), as a drag in the list does.
    void Move(const std::vector<std::size_t>& rows, std::size_t before);
    // Records what a read of the entry's file found. A first song found to
    // be one of several brings in the others, right after it.
    void SetFacts(std::uint64_t id, const EntryFacts& facts);

    [[nodiscard]] Repeat RepeatMode() const { return repeat_; }
    void SetRepeat(Repeat repeat) { repeat_ = repeat; }
    [[nodiscard]] bool Shuffle() const { return shuffle_; }
    // Turning shuffle on starts a pass with the entry playing first.
    void SetShuffle(bool shuffle);

    // Makes a listed entry the one playing; a shuffled pass starts with it.
    void Choose(std::size_t row);
    // The first entry to play: the first listed, or a shuffled pass's first.
    std::optional<std::size_t> Start();

    // Whether the tune playing repeats by itself rather than ending: a list
    // of one, as a single loaded file always did, or Repeat One.
    [[nodiscard]] bool LoopsCurrent() const;
    // The tune playing ended by itself: the entry that plays next, or
    // nullopt when the list has run out.
    std::optional<std::size_t> AfterEnd();
    // The user's next and previous: Repeat One does not hold them back; at
    // the ends they wrap only under Repeat All.
    std::optional<std::size_t> Next();
    std::optional<std::size_t> Previous();

    // The play order as listed positions; for tests and the shuffle display.
    [[nodiscard]] std::vector<std::size_t> PlayOrder() const;

private:
    std::optional<std::size_t> Step(bool wrap);
    void Reorder(std::optional<std::uint64_t> first);
    void Reindex();
    std::optional<std::size_t> CurrentOrEnd(std::size_t at);

    std::vector<PlaylistEntry> entries_;
    std::unordered_map<std::uint64_t, std::size_t> rowOf_; // id -> listed position
    std::vector<std::uint64_t> order_;                     // ids in play order
    // Position in order_ of the entry playing. When that entry was removed,
    // the position of the one that followed it and `detached_` set.
    std::size_t cursor_ = 0;
    bool detached_ = true;
    Repeat repeat_ = Repeat::Off;
    bool shuffle_ = false;
    std::uint64_t nextId_ = 1;
    std::mt19937 random_;
};

// Where a click at fraction (0..1) of the bar goes in a tune of frames
// frames: frame = fraction x frames, kept inside the tune.
std::int64_t SeekFrame(double fraction, std::int64_t frames);
// frame moved by delta, kept inside the tune.
std::int64_t SeekBy(std::int64_t frame, std::int64_t delta, std::int64_t frames);
// m:ss of 50 Hz frames.
std::string MinutesSeconds(std::int64_t frames);

} // namespace player
