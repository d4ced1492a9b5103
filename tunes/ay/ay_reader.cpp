#include "tunes/ay/ay_reader.h"

#include "tunes/byte_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tunes {

namespace {

constexpr std::string_view kSignature = kAySignature;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAuthorAt = 12;
constexpr std::size_t kMiscAt = 14;
constexpr std::size_t kSongCountAt = 16; // less one
constexpr std::size_t kSongTableAt = 18;
constexpr std::size_t kSongEntrySize = 4; // name, data
constexpr std::size_t kSongDataSize = 14;
constexpr std::size_t kLengthAt = 4;
constexpr std::size_t kRegisterWordAt = 8;
constexpr std::size_t kPointsAt = 10;
constexpr std::size_t kBlocksAt = 12;
constexpr std::size_t kPointsSize = 6;
constexpr std::size_t kBlockEntrySize = 6;
constexpr std::size_t kAddressSpace = 0x10000;
// Real songs load a handful of blocks; this bounds the copying a hostile
// file can ask for.
constexpr std::size_t kMaxBlocks = 1024;
// Longer names are cut: no song's name needs more to be told apart.
constexpr std::size_t kMaxTextLength = 256;

// A song must write the chip within its first ten seconds.
constexpr std::size_t kChipDeadlineFrames = std::size_t{10} * kFrameRate;
constexpr std::size_t kSilenceToStop = 100;

std::uint16_t Word(Bytes bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Every pointer in the format is a signed 16-bit offset from the pointer's
// own place in the file. nullopt when it leads outside the file, or when
// fewer than size bytes follow the place it leads to.
std::optional<std::size_t> Follow(Bytes bytes, std::size_t at, std::size_t size = 1) {
    if (at > bytes.size() || bytes.size() - at < 2) {
        return std::nullopt;
    }
    const auto offset = static_cast<std::int16_t>(Word(bytes, at));
    const std::int64_t target = static_cast<std::int64_t>(at) + offset;
    if (target < 0 || static_cast<std::uint64_t>(target) > bytes.size() ||
        bytes.size() - static_cast<std::size_t>(target) < size) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(target);
}

// Names and notes are read as far as the file allows: a missing one is
// empty, never a reason to refuse the song.
std::string Text(Bytes bytes, std::size_t at) {
    const auto start = Follow(bytes, at);
    if (!start) {
        return {};
    }
    const Bytes rest = bytes.subspan(*start, std::min(bytes.size() - *start, kMaxTextLength));
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    return CleanText(std::string_view(reinterpret_cast<const char*>(rest.data()),
                                      static_cast<std::size_t>(end - rest.begin())));
}

std::string SongsHeld(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " song" : " songs");
}

struct SongEntry {
    std::string name;
    std::size_t length = 0; // frames; 0: until it falls silent
    z80::Song song;
    std::vector<std::string> warnings;
};

// The song's data, points and memory blocks; an error in plain words when
// they cannot be found in the file.
std::variant<SongEntry, std::string> ReadSongEntry(Bytes bytes, std::size_t entry) {
    SongEntry song;
    song.name = Text(bytes, entry);
    const auto data = Follow(bytes, entry + 2, kSongDataSize);
    if (!data) {
        return std::string("the song's data lies outside the file");
    }
    song.length = Word(bytes, *data + kLengthAt);
    song.song.registerWord = Word(bytes, *data + kRegisterWordAt);
    const auto points = Follow(bytes, *data + kPointsAt, kPointsSize);
    if (!points) {
        return std::string("the song's start addresses lie outside the file");
    }
    song.song.stack = Word(bytes, *points);
    song.song.init = Word(bytes, *points + 2);
    song.song.interrupt = Word(bytes, *points + 4);
    auto block = Follow(bytes, *data + kBlocksAt, 2);
    if (!block) {
        return std::string("the song's memory blocks lie outside the file");
    }
    // Every entry lies further on in the file than the last, so the list
    // ends with the file at the latest.
    for (;; *block += kBlockEntrySize) {
        if (*block > bytes.size() || bytes.size() - *block < 2) {
            return std::string("the song's list of memory blocks runs past the end of the file");
        }
        const std::uint16_t address = Word(bytes, *block);
        if (address == 0) {
            break;
        }
        if (bytes.size() - *block < kBlockEntrySize) {
            return std::string("the song's list of memory blocks runs past the end of the file");
        }
        if (song.song.blocks.size() == kMaxBlocks) {
            return "the song has more than " + std::to_string(kMaxBlocks) + " memory blocks";
        }
        const std::size_t length = Word(bytes, *block + 2);
        const auto start = Follow(bytes, *block + 4, 0);
        if (!start) {
            song.warnings.push_back("a memory block at address " + std::to_string(address) +
                                    " lies outside the file and is left out");
            continue;
        }
        const std::size_t kept = std::min({length, kAddressSpace - address, bytes.size() - *start});
        if (kept < length) {
            song.warnings.push_back("a memory block at address " + std::to_string(address) +
                                    " is cut short by the end of the " +
                                    (kept == bytes.size() - *start ? "file" : "memory"));
        }
        song.song.blocks.push_back({address, bytes.subspan(*start, kept)});
    }
    if (song.song.blocks.empty()) {
        return std::string("the song holds no code (no memory blocks)");
    }
    return song;
}

bool Silent(const Frame& frame) {
    // `::ay`: within tunes, `ay` alone names the emulated machine.
    return (frame[::ay::kMixer] & ::ay::kMixerAllOff) == ::ay::kMixerAllOff ||
           (frame[::ay::kVolumeA] == 0 && frame[::ay::kVolumeB] == 0 && frame[::ay::kVolumeC] == 0);
}

// Runs the song for its length, or until it has sounded and then been
// silent for kSilenceToStop frames. An error when it never writes the chip.
std::variant<std::vector<Frame>, std::string> Play(const SongEntry& entry, const AyRun& run, bool& cpc) {
    z80::Machine machine(entry.song, run.stepping);
    const std::size_t wanted = std::min(entry.length != 0 ? entry.length : kAyMaxFrames, run.frameLimit);
    std::vector<Frame> frames;
    frames.reserve(wanted);
    bool sounded = false;
    std::size_t silence = 0;
    while (frames.size() < wanted) {
        const Frame frame = machine.RunFrame();
        frames.push_back(frame);
        if (frames.size() == kChipDeadlineFrames && !machine.WroteChip()) {
            break;
        }
        if (entry.length == 0) {
            sounded = sounded || !Silent(frame);
            silence = sounded && Silent(frame) ? silence + 1 : 0;
            if (silence == kSilenceToStop) {
                break;
            }
        }
    }
    // A short song may still write the chip after its last frame, inside
    // the ten seconds it is given.
    for (std::size_t ran = frames.size();
         !machine.WroteChip() && ran < std::min(kChipDeadlineFrames, run.frameLimit); ++ran) {
        machine.RunFrame();
    }
    if (!machine.WroteChip()) {
        return std::string("this song uses only the beeper");
    }
    cpc = machine.Cpc();
    return frames;
}

} // namespace

std::optional<ReadResult> ReadAy(Bytes bytes, const ReadOptions& options, const AyRun& run) {
    if (!StartsWith(bytes, kSignature)) {
        return std::nullopt;
    }
    if (bytes.size() < kHeaderSize) {
        return Failure("the AY file is cut short inside its header");
    }
    const std::size_t songCount = std::size_t{bytes[kSongCountAt]} + 1;
    if (options.song < 1 || options.song > songCount) {
        return Failure("the file holds " + SongsHeld(songCount) + "; there is no song " +
                       std::to_string(options.song));
    }
    const auto table = Follow(bytes, kSongTableAt, songCount * kSongEntrySize);
    if (!table) {
        return Failure("the AY file's song table lies outside the file");
    }
    auto read = ReadSongEntry(bytes, *table + (options.song - 1) * kSongEntrySize);
    if (auto* error = std::get_if<std::string>(&read)) {
        return Failure("song " + std::to_string(options.song) + ": " + *error);
    }
    auto& entry = std::get<SongEntry>(read);
    if (const std::string missing = z80::MachineMissing(); !missing.empty()) {
        return Failure(missing);
    }

    bool cpc = false;
    auto played = Play(entry, run, cpc);
    if (auto* error = std::get_if<std::string>(&played)) {
        return Failure(*error);
    }

    Tune tune;
    tune.format = "AY";
    tune.title = entry.name;
    tune.author = Text(bytes, kAuthorAt);
    tune.clockHz = cpc ? z80::kCpcClockHz : z80::kSpectrumClockHz;
    tune.frames = std::move(std::get<std::vector<Frame>>(played));
    tune.songCount = songCount;
    tune.song = options.song;
    tune.songName = entry.name;
    tune.details.emplace_back("system", cpc ? "Amstrad CPC" : "ZX Spectrum");
    if (std::string misc = Text(bytes, kMiscAt); !misc.empty()) {
        tune.details.emplace_back("note", std::move(misc));
    }
    if (entry.length == 0) {
        tune.details.emplace_back("length", "none in the file: played until it falls silent");
    }
    tune.warnings = std::move(entry.warnings);
    ReadResult result;
    result.tune = std::move(tune);
    return result;
}

} // namespace tunes
