#include "tunes/vgm_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/gzip.h"
#include "tunes/timeline.h"

#include <array>

namespace tunes {

namespace {

constexpr std::uint32_t kSampleRate = 44100;
constexpr std::size_t kMinHeader = 0x40;
constexpr std::uint32_t kDualChip = 0x40000000;

// A header field, or 0 when the header ends (data begins) before it.
std::uint32_t HeaderField(Bytes bytes, std::size_t offset, std::size_t headerEnd) {
    if (offset + 4 > headerEnd) {
        return 0;
    }
    ByteReader in(bytes, offset);
    return in.U32Le();
}

// Operand bytes after the command byte, from the VGM command table; -1 for
// commands the format does not define.
int OperandLength(std::uint8_t command) {
    if (command >= 0x30 && command <= 0x3F) {
        return 1;
    }
    if (command >= 0x40 && command <= 0x4E) {
        return 2;
    }
    if (command == 0x4F || command == 0x50) {
        return 1;
    }
    if (command >= 0x51 && command <= 0x5F) {
        return 2;
    }
    if (command == 0x61) {
        return 2;
    }
    if (command == 0x62 || command == 0x63 || command == 0x66 || (command >= 0x70 && command <= 0x8F)) {
        return 0;
    }
    if (command == 0x64) {
        return 3;
    }
    if (command == 0x68) {
        return 11;
    }
    switch (command) {
    case 0x90:
    case 0x91:
    case 0x95:
        return 4;
    case 0x92:
        return 5;
    case 0x93:
        return 10;
    case 0x94:
        return 1;
    default:
        break;
    }
    if (command >= 0xA0 && command <= 0xBF) {
        return 2;
    }
    if (command >= 0xC0 && command <= 0xDF) {
        return 3;
    }
    if (command >= 0xE0) {
        return 4;
    }
    return -1;
}

std::string Hex(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text += kDigits[(value >> 4) & 15];
    text += kDigits[value & 15];
    return text;
}

// One UTF-16LE string of a GD3 block, as UTF-8.
std::string Utf16String(ByteReader& in) {
    std::string text;
    while (in.Remaining() >= 2) {
        std::uint32_t unit = in.U16Le();
        if (unit == 0) {
            break;
        }
        if (unit >= 0xD800 && unit < 0xDC00 && in.Remaining() >= 2) {
            const std::uint32_t low = in.U16Le();
            unit =
                low >= 0xDC00 && low < 0xE000 ? 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = 0xFFFD;
        }
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            text += static_cast<char>(0xC0 | unit >> 6);
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            text += static_cast<char>(0xE0 | unit >> 12);
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | unit >> 18);
            text += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return CleanText(text);
}

void ReadGd3(Bytes bytes, std::size_t at, Tune& tune) {
    ByteReader in(bytes, at);
    if (!StartsWith(in.Take(4), "Gd3 ")) {
        return;
    }
    in.U32Le(); // version
    const std::uint32_t length = in.U32Le();
    if (in.Failed()) {
        return;
    }
    ByteReader tags(in.Take(std::min<std::size_t>(length, in.Remaining())));
    // Track, game, system and author, each in English then Japanese.
    std::array<std::string, 8> text;
    for (std::string& t : text) {
        t = Utf16String(tags);
    }
    tune.title = !text[0].empty() ? text[0] : text[1];
    tune.author = !text[6].empty() ? text[6] : text[7];
    const std::string& game = !text[2].empty() ? text[2] : text[3];
    const std::string& system = !text[4].empty() ? text[4] : text[5];
    if (!game.empty()) {
        tune.details.emplace_back("game", game);
    }
    if (!system.empty()) {
        tune.details.emplace_back("system", system);
    }
}

std::string ChipName(std::uint8_t type) {
    switch (type) {
    case 0x00:
        return "AY-3-8910";
    case 0x01:
        return "AY-3-8912";
    case 0x02:
        return "AY-3-8913";
    case 0x03:
        return "AY8930";
    case 0x04:
        return "AY-3-8914";
    case 0x10:
        return "YM2149";
    case 0x11:
        return "YM3439";
    case 0x12:
        return "YMZ284";
    case 0x13:
        return "YMZ294";
    default:
        return "AY type " + Hex(type);
    }
}

ReadResult ReadVgmData(Bytes bytes, std::string format) {
    if (bytes.size() < kMinHeader) {
        return Failure("the VGM file is cut short in its header");
    }
    if (bytes.size() > kMaxUnpackedBytes) {
        return Failure("the VGM data is larger than 64 MiB");
    }
    ByteReader header(bytes, 4);
    const std::uint32_t eofOffset = header.U32Le();
    const std::uint32_t version = header.U32Le();
    // The file's own size check: a file shorter than its header says was cut.
    const std::uint64_t end = std::uint64_t{4} + eofOffset;
    if (eofOffset != 0 && end > bytes.size()) {
        return Failure("the VGM file is cut short: its header gives " + std::to_string(end) +
                       " bytes, it holds " + std::to_string(bytes.size()));
    }
    const std::size_t dataEnd =
        eofOffset != 0 && end >= kMinHeader ? static_cast<std::size_t>(end) : bytes.size();
    std::uint64_t dataStart = 0x40;
    if (version >= 0x150) {
        const std::uint32_t relative = HeaderField(bytes, 0x34, bytes.size());
        if (relative != 0) {
            dataStart = std::uint64_t{0x34} + relative;
        }
    }
    if (dataStart > dataEnd) {
        return Failure("the VGM header points its data past the end of the file");
    }
    const auto headerEnd = static_cast<std::size_t>(dataStart);
    const std::uint32_t ayField = version >= 0x151 ? HeaderField(bytes, 0x74, headerEnd) : 0;
    const std::uint32_t ayClock = ayField & 0x3FFFFFFF;
    if (ayClock == 0) {
        return Failure("the VGM file has no AY-3-8910 or YM2149 part to play");
    }
    Tune tune;
    tune.format = std::move(format);
    tune.sourceRate = kSampleRate;
    tune.clockHz = ayClock;
    const std::uint8_t chipType = headerEnd >= 0x79 ? bytes[0x78] : 0;
    const std::uint8_t chipFlags = headerEnd >= 0x7A ? bytes[0x79] : 0;
    tune.details.emplace_back("chip", ChipName(chipType));
    tune.details.emplace_back("version", std::to_string(version >> 8 & 0xFF) + "." +
                                             std::to_string((version >> 4 & 0xF) * 10 + (version & 0xF)));
    // A YM2149-family chip with its clock-select pin low halves the clock
    // it is given.
    if (chipType >= 0x10 && chipType <= 0x13 && (chipFlags & 0x10) != 0) {
        tune.clockHz = ayClock / 2;
    }
    const std::uint32_t gd3 = HeaderField(bytes, 0x14, headerEnd);
    if (gd3 != 0 && std::uint64_t{0x14} + gd3 < bytes.size()) {
        ReadGd3(bytes, 0x14 + static_cast<std::size_t>(gd3), tune);
    }
    const std::uint32_t loopOffset = HeaderField(bytes, 0x1C, headerEnd);
    const std::uint64_t loopAt = loopOffset != 0 ? std::uint64_t{0x1C} + loopOffset : 0;
    std::optional<std::uint64_t> loopSample;

    Timeline timeline(kSampleRate);
    std::uint64_t samples = 0;
    std::array<std::uint32_t, 2> shortWaits{735, 882}; // 0x62, 0x63
    std::size_t secondChipWrites = 0;
    bool ended = false;
    ByteReader in(bytes.first(dataEnd), headerEnd);
    while (in.Remaining() != 0) {
        if (in.Offset() == loopAt) {
            loopSample = samples;
        }
        const std::size_t at = in.Offset();
        const std::uint8_t command = in.U8();
        if (command == 0x66) {
            ended = true;
            break;
        }
        if (command == 0x67) {
            in.U8(); // 0x66
            in.U8(); // block type
            const std::uint32_t size = in.U32Le() & 0x7FFFFFFF;
            in.Take(size);
            if (in.Failed()) {
                return Failure("the VGM file is cut short inside a data block at offset " +
                               std::to_string(at));
            }
            continue;
        }
        const int operands = OperandLength(command);
        if (operands < 0) {
            return Failure("the VGM data holds an unknown command " + Hex(command) + " at offset " +
                           std::to_string(at));
        }
        const Bytes args = in.Take(static_cast<std::size_t>(operands));
        if (in.Failed()) {
            return Failure("the VGM file is cut short inside a command at offset " + std::to_string(at));
        }
        if (command == 0xA0) {
            if ((args[0] & 0x80) != 0) {
                ++secondChipWrites;
            } else {
                timeline.Write(samples, args[0], args[1]);
            }
        } else if (command == 0x61) {
            samples += args[0] | unsigned{args[1]} << 8;
        } else if (command == 0x62 || command == 0x63) {
            samples += shortWaits[command - 0x62];
        } else if (command == 0x64) {
            if (args[0] == 0x62 || args[0] == 0x63) {
                shortWaits[args[0] - 0x62] = args[1] | unsigned{args[2]} << 8;
            }
        } else if (command >= 0x70 && command <= 0x7F) {
            samples += (command & 0x0F) + 1u;
        } else if (command >= 0x80 && command <= 0x8F) {
            samples += command & 0x0Fu;
        }
    }
    if (!ended && eofOffset == 0) {
        return Failure("the VGM data ends without its end command");
    }
    if (!loopSample && loopAt != 0 && loopAt == in.Offset()) {
        loopSample = samples;
    }
    // An offset that misses every command boundary still has the loop's
    // length beside it.
    const std::uint32_t loopSamples = HeaderField(bytes, 0x20, headerEnd);
    if (!loopSample && loopAt != 0 && loopSamples != 0 && loopSamples <= samples) {
        loopSample = samples - loopSamples;
    }
    if (secondChipWrites != 0 || (ayField & kDualChip) != 0) {
        tune.warnings.emplace_back("The file plays two AY chips; only the first one is played (" +
                                   std::to_string(secondChipWrites) + " writes to the second are left out).");
    }
    if (loopSample) {
        const std::uint64_t loopFrame = timeline.FrameAt(*loopSample);
        if (loopFrame < timeline.FrameAt(samples)) {
            tune.loopFrame = static_cast<std::size_t>(loopFrame);
        }
    }
    timeline.Finish(samples, tune);
    return Success(std::move(tune));
}

} // namespace

std::optional<ReadResult> ReadVgm(Bytes bytes) {
    if (StartsWith(bytes, "Vgm ")) {
        return ReadVgmData(bytes, "VGM");
    }
    if (!LooksLikeGzip(bytes)) {
        return std::nullopt;
    }
    Inflated inflated = Gunzip(bytes);
    if (!StartsWith(inflated.bytes, "Vgm ")) {
        return Failure(!inflated.error.empty() ? inflated.error : "the gzip file does not hold a VGM tune");
    }
    if (!inflated.error.empty()) {
        return Failure(inflated.error);
    }
    return ReadVgmData(inflated.bytes, "VGZ");
}

} // namespace tunes
