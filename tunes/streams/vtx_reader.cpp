#include "tunes/streams/vtx_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/packing/lha.h"
#include "tunes/timeline.h"

#include <array>

namespace tunes {

namespace {

constexpr std::array<const char*, 7> kStereo{"mono", "ABC", "ACB", "BAC", "BCA", "CAB", "CBA"};
// The signature, the stereo layout, the loop frame and the chip clock: what
// must be there before the bytes count as a VTX header.
constexpr std::size_t kFirstFields = 2 + 1 + 2 + 4;
constexpr std::uint32_t kHighestClockHz = 8'000'000;

bool IsSignature(Bytes bytes, char a, char b) {
    return bytes.size() >= 2 && (bytes[0] | 0x20) == a && (bytes[1] | 0x20) == b;
}

} // namespace

bool ProbeVtx(Bytes bytes) {
    // Two letters are a weak signature, but no register stream starts with
    // them (R1 keeps four bits, and 'y' and 'm' need seven). The file is a
    // VTX once the fields it holds make sense; cut short after that, it is a
    // VTX file that cannot be played, not noise for the chip.
    if (!IsSignature(bytes, 'a', 'y') && !IsSignature(bytes, 'y', 'm')) {
        return false;
    }
    // The stereo byte's upper bits carry nothing. No AY or YM was ever
    // clocked above kHighestClockHz.
    ByteReader in(bytes, 2);
    const unsigned stereo = in.U8() & 0x07u;
    in.U16Le();
    const std::uint32_t clockHz = in.U32Le();
    return bytes.size() >= kFirstFields && stereo < kStereo.size() && clockHz <= kHighestClockHz;
}

std::optional<ReadResult> ReadVtx(Bytes bytes) {
    if (!ProbeVtx(bytes)) {
        return std::nullopt;
    }
    const bool ay = IsSignature(bytes, 'a', 'y');
    ByteReader in(bytes, 2);
    const std::uint8_t stereoByte = in.U8();
    const std::uint16_t loopFrame = in.U16Le();
    const std::uint32_t clockHz = in.U32Le();
    const std::uint8_t rate = in.U8();
    const std::uint16_t year = in.U16Le();
    const std::uint32_t unpackedSize = in.U32Le();
    const bool numbersCut = in.Failed();
    std::array<std::string, 5> texts; // title, author, program, tracker, comment
    for (std::string& text : texts) {
        text = CleanText(in.CString());
    }
    const unsigned stereo = stereoByte & 0x07u;
    if (numbersCut) {
        return Failure("the VTX header is cut short");
    }
    if (in.Failed()) {
        return Failure("the VTX header is cut short in its texts");
    }
    if (unpackedSize == 0 || unpackedSize % kRegisterCount != 0) {
        return Failure("the VTX header gives a register data size of " + std::to_string(unpackedSize) +
                       " bytes, not a whole number of frames");
    }
    Unpacked data = DecodeLh5(in.Take(in.Remaining()), unpackedSize);
    if (!data.error.empty()) {
        return Failure(data.error);
    }
    Tune tune;
    tune.format = "VTX";
    tune.title = texts[0];
    tune.author = texts[1];
    tune.details.emplace_back("chip", ay ? "AY-3-8910" : "YM2149");
    tune.details.emplace_back("stereo", kStereo[stereo]);
    if (year != 0) {
        tune.details.emplace_back("year", std::to_string(year));
    }
    if (!texts[2].empty()) {
        tune.details.emplace_back("program", texts[2]);
    }
    if (!texts[3].empty()) {
        tune.details.emplace_back("tracker", texts[3]);
    }
    if (!texts[4].empty()) {
        tune.details.emplace_back("comment", texts[4]);
    }
    if (clockHz == 0) {
        tune.warnings.emplace_back("The file gives a chip clock of 0 Hz; it is taken as 1773400 Hz.");
    } else {
        tune.clockHz = clockHz;
    }
    std::uint32_t ticks = rate;
    if (ticks == 0) {
        tune.warnings.emplace_back("The file gives a frame rate of 0 Hz; it plays at 50 Hz.");
        ticks = kFrameRate;
    }
    tune.sourceRate = ticks;
    const std::size_t count = unpackedSize / kRegisterCount;
    Timeline timeline(ticks);
    for (std::size_t j = 0; j < count; ++j) {
        Frame frame;
        for (std::size_t r = 0; r < kRegisterCount; ++r) {
            frame[r] = data.bytes[r * count + j];
        }
        timeline.WriteFrame(j, frame);
    }
    if (loopFrame < count) {
        tune.loopFrame = timeline.FrameAt(loopFrame);
    }
    timeline.Finish(count, tune);
    return Success(std::move(tune));
}

} // namespace tunes
