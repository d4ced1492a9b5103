#include "tunes/streams/psg_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/timeline.h"

namespace tunes {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::uint8_t kFrameEnd = 0xFF;
constexpr std::uint8_t kSkipFrames = 0xFE; // followed by n: 4 x n frames end
constexpr std::uint8_t kMusicEnd = 0xFD;

} // namespace

bool ProbePsg(Bytes bytes) {
    return StartsWith(bytes, "PSG\x1A");
}

std::optional<ReadResult> ReadPsg(Bytes bytes) {
    if (!ProbePsg(bytes)) {
        return std::nullopt;
    }
    if (bytes.size() < kHeaderSize) {
        return Failure("the PSG file is cut short in its header");
    }
    if (bytes.size() > kMaxUnpackedBytes) {
        return Failure("the PSG file is larger than " + UnpackedLimitText());
    }
    Tune tune;
    tune.format = "PSG";
    tune.sourceRate = kFrameRate;
    Timeline timeline(kFrameRate);
    std::uint64_t frame = 0;
    // Writes after the last frame end make a frame only when the end mark
    // follows them; without it the file may have been cut inside the frame.
    bool written = false;
    bool ended = false;
    ByteReader in(bytes, kHeaderSize);
    while (in.Remaining() != 0) {
        const std::uint8_t command = in.U8();
        if (command == kMusicEnd) {
            ended = true;
            break;
        }
        if (command == kFrameEnd) {
            ++frame;
            written = false;
            continue;
        }
        if (command == kSkipFrames) {
            const std::uint8_t count = in.U8();
            if (in.Failed()) {
                return Failure("the PSG file is cut short inside a command");
            }
            frame += std::uint64_t{4} * count;
            written = false;
            continue;
        }
        const std::uint8_t value = in.U8();
        if (in.Failed()) {
            return Failure("the PSG file is cut short inside a register write");
        }
        // Numbers from 16 up address other devices; 14 and 15 are the
        // chip's I/O ports, which make no sound.
        if (command < kRegisterCount) {
            timeline.Write(frame, command, value);
            written = true;
        }
    }
    timeline.Finish(frame + (written && ended ? 1 : 0), tune);
    return Success(std::move(tune));
}

} // namespace tunes
