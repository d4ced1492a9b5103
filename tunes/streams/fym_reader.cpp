#include "tunes/streams/fym_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/packing/gzip.h"
#include "tunes/timeline.h"

#include <cstdint>
#include <string>

namespace tunes {

namespace {

// Five 32-bit numbers, then the title and the author, each ending in a zero
// byte.
constexpr std::size_t kNumbers = std::size_t{5} * 4;
constexpr std::size_t kShortestHeader = kNumbers + 2;
// Two short texts need far less; a longer header is not an FYM's.
constexpr std::size_t kLongestHeader = std::size_t{64} << 10;
// No AY or YM was clocked outside this range, nor a player called at a rate
// outside the next one.
constexpr std::uint32_t kLowestClockHz = 100'000;
constexpr std::uint32_t kHighestClockHz = 8'000'000;
constexpr std::uint32_t kHighestRate = 1000;

struct Header {
    std::uint32_t size = 0; // where the register data starts
    std::uint32_t frames = 0;
    std::uint32_t loopFrame = 0;
    std::uint32_t clockHz = 0;
    std::uint32_t rate = 0;
};

// The numbers, when they are an FYM's. A zlib header is only two bytes; its
// content decides, and only the first bytes of it are unpacked for that, so
// a folder scan meeting any zlib stream stays cheap.
std::optional<Header> ReadNumbers(Bytes bytes) {
    const Unpacked start = InflateStart(bytes, Wrapper::Zlib, kNumbers);
    if (start.bytes.size() < kNumbers) {
        return std::nullopt;
    }
    ByteReader in(start.bytes);
    Header header;
    header.size = in.U32Le();
    header.frames = in.U32Le();
    header.loopFrame = in.U32Le();
    header.clockHz = in.U32Le();
    header.rate = in.U32Le();
    if (header.size < kShortestHeader || header.size > kLongestHeader || header.clockHz < kLowestClockHz ||
        header.clockHz > kHighestClockHz || header.rate == 0 || header.rate > kHighestRate) {
        return std::nullopt;
    }
    return header;
}

std::string Frames(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

ReadResult Convert(const Header& header, Bytes data, Tune tune) {
    const std::size_t count = header.frames;
    tune.clockHz = header.clockHz;
    tune.sourceRate = header.rate;
    Timeline timeline(header.rate);
    for (std::size_t j = 0; j < count; ++j) {
        Frame frame;
        for (std::size_t r = 0; r < kRegisterCount; ++r) {
            frame[r] = data[r * count + j];
        }
        timeline.WriteFrame(j, frame);
    }
    if (header.loopFrame < count) {
        tune.loopFrame = timeline.FrameAt(header.loopFrame);
    }
    timeline.Finish(count, tune);
    return Success(std::move(tune));
}

// The header of an FYM file, when the bytes are one.
std::optional<Header> FindHeader(Bytes bytes) {
    if (!LooksLikeZlib(bytes)) {
        return std::nullopt;
    }
    return ReadNumbers(bytes);
}

} // namespace

bool ProbeFym(Bytes bytes) {
    return FindHeader(bytes).has_value();
}

std::optional<ReadResult> ReadFym(Bytes bytes) {
    const std::optional<Header> header = FindHeader(bytes);
    if (!header) {
        return std::nullopt;
    }
    // From here on the file is an FYM: what goes wrong is said, never played
    // as noise.
    if (header->frames == 0) {
        return Failure("the FYM file holds no frames");
    }
    const std::uint64_t registerBytes = std::uint64_t{header->frames} * kRegisterCount;
    if (header->size + registerBytes > kMaxUnpackedBytes) {
        return Failure("the FYM header announces " + Frames(header->frames) + ", more than " +
                       UnpackedLimitText() + " unpacked");
    }
    const Unpacked inflated = Inflate(bytes, Wrapper::Zlib);
    if (!inflated.error.empty()) {
        return Failure(inflated.error);
    }
    const Bytes content = inflated.bytes;
    ByteReader texts(content.first(std::min<std::size_t>(header->size, content.size())), kNumbers);
    Tune tune;
    tune.format = "FYM";
    tune.title = CleanText(texts.CString());
    tune.author = CleanText(texts.CString());
    if (content.size() < header->size) {
        return Failure("the FYM file is cut short in its header");
    }
    if (texts.Failed()) {
        return Failure("the FYM header's title and author do not end before its register data");
    }
    const std::size_t dataSize = content.size() - header->size;
    if (dataSize < registerBytes) {
        return Failure("the FYM file is cut short: it announces " + Frames(header->frames) + " but holds " +
                       std::to_string(dataSize / kRegisterCount));
    }
    // A second chip's registers follow the first's; a TurboSound board is
    // not what Pyxton streams to.
    const std::size_t more = dataSize - registerBytes;
    if (more >= registerBytes) {
        tune.warnings.emplace_back("The file plays two AY chips (TurboSound); only the first one is played.");
    } else if (more != 0) {
        tune.warnings.push_back((more == 1 ? "The byte" : "The " + std::to_string(more) + " bytes") +
                                " after the register data, too few for a second chip, " +
                                (more == 1 ? "is" : "are") + " left out.");
    }
    return Convert(*header, content.subspan(header->size, registerBytes), std::move(tune));
}

} // namespace tunes
