#include "player/stream_file.h"

#include "platform/file.h"
#include "tunes/ayr_writer.h"
#include "tunes/file_limit.h"
#include "tunes/read_tune.h"
#include "tunes/rescale.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

namespace player {
namespace {

constexpr std::uint64_t kFrameSize = tunes::kRegisterCount;

StreamLoad Failed(StreamLoad::Failure failure, std::string reason = {}) {
    StreamLoad load;
    load.failure = failure;
    load.reason = std::move(reason);
    return load;
}

StreamLoad Unreadable(const platform::FileError& error) {
    StreamLoad load;
    load.failure = StreamLoad::Failure::Unreadable;
    load.error = error;
    return load;
}

const platform::FileError kNoMemory{platform::FileError::Kind::NoMemory, 0, 0};

bool Allocate(const StreamAllocator& allocate, std::vector<std::uint8_t>& data, std::size_t n) {
    try {
        allocate(data, n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return data.size() == n;
}

StreamLoad Convert(tunes::Tune& tune, const StreamAllocator& allocate, std::uint32_t boardClockHz) {
    if (tune.frames.empty()) {
        return Failed(StreamLoad::Failure::Undecodable, "the tune has no frames");
    }
    tunes::RescaleClock(tune, boardClockHz);
    StreamLoad load;
    if (!Allocate(allocate, load.stream, tunes::AyrSize(tune))) {
        return Unreadable(kNoMemory);
    }
    tunes::WriteAyr(tune, load.stream);
    load.title = tune.title;
    load.clockHz = tune.clockHz;
    load.author = tune.author;
    load.format = tune.format;
    load.songCount = tune.songCount;
    load.song = tune.song;
    if (tune.loopFrame) {
        // Stream frame 0 is never sent: the tune's frame f is stream frame f + 1.
        load.loopFrame = *tune.loopFrame + 1;
    }
    return load;
}

} // namespace

void ResizeStream(std::vector<std::uint8_t>& data, std::size_t n) {
    data.resize(n);
}

StreamLoad LoadStreamFile(const std::string& path, const StreamAllocator& allocate,
                          const tunes::ReadOptions& options, std::uint32_t boardClockHz) {
    platform::FileError error;
    auto file = platform::ReadOnlyFile::Open(path, error);
    if (!file) {
        return Unreadable(error);
    }
    if (file->Size() >= kStreamFileLimit) {
        return Unreadable({platform::FileError::Kind::TooLarge, 0, kStreamFileLimit - 1});
    }
    const std::uint64_t size = file->Size();
    // The stream's memory is taken before the file is read, at the size a
    // register stream needs; a tune gives it back before its own is taken.
    const std::uint64_t usable = size < 2 * kFrameSize ? 0 : size - size % kFrameSize;
    StreamLoad load;
    if (usable > 0 && !Allocate(allocate, load.stream, static_cast<std::size_t>(usable))) {
        return Unreadable(kNoMemory);
    }
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(size - usable));
    if (!file->ReadExactly(load.stream, error) || !file->ReadExactly(rest, error) || !file->Close(error)) {
        return Unreadable(error);
    }
    if (size > tunes::kMaxTuneFileBytes) {
        load.unrecognised = true;
        return load;
    }

    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> whole = load.stream;
    std::optional<tunes::ReadResult> known;
    try {
        if (load.stream.empty()) {
            whole = rest;
        } else if (!rest.empty()) {
            joined.reserve(static_cast<std::size_t>(size));
            joined.insert(joined.end(), load.stream.begin(), load.stream.end());
            joined.insert(joined.end(), rest.begin(), rest.end());
            whole = joined;
        }
        tunes::ReadOptions read = options;
        read.namedAsRegisterStream = tunes::NamedAsRegisterStream(path);
        known = tunes::ReadKnownTune(whole, read);
    } catch (const std::bad_alloc&) {
        return Unreadable(kNoMemory);
    }
    if (!known) {
        load.unrecognised = true;
        return load;
    }
    if (!known->tune) {
        return Failed(StreamLoad::Failure::Undecodable, std::move(known->error));
    }
    std::vector<std::uint8_t>{}.swap(load.stream);
    std::vector<std::uint8_t>{}.swap(joined);
    return Convert(*known->tune, allocate, boardClockHz);
}

} // namespace player
