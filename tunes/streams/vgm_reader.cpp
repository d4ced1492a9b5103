#include "tunes/streams/vgm_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/packing/gzip.h"
#include "tunes/timeline.h"

#include <array>
#include <optional>
#include <string>
#include <variant>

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

// What the header says about where the data lies and what plays it.
struct Header {
    std::uint32_t eofOffset = 0;
    std::uint32_t version = 0;
    std::size_t dataStart = 0; // also where the header ends
    std::size_t dataEnd = 0;
    std::uint32_t ayField = 0; // clock in the low 30 bits, dual-chip flag
    std::uint8_t chipType = 0;
    std::uint8_t chipFlags = 0;
    std::uint64_t loopAt = 0; // 0: no loop
};

// The header, or why the file cannot be played.
std::variant<Header, std::string> ReadHeader(Bytes bytes) {
    if (bytes.size() < kMinHeader) {
        return "the VGM file is cut short in its header";
    }
    if (bytes.size() > kMaxUnpackedBytes) {
        return "the VGM data is larger than " + UnpackedLimitText();
    }
    Header header;
    ByteReader in(bytes, 4);
    header.eofOffset = in.U32Le();
    header.version = in.U32Le();
    // The file's own size check: a file shorter than its header says was cut.
    const std::uint64_t end = std::uint64_t{4} + header.eofOffset;
    if (header.eofOffset != 0 && end > bytes.size()) {
        return "the VGM file is cut short: its header gives " + std::to_string(end) + " bytes, it holds " +
               std::to_string(bytes.size());
    }
    header.dataEnd =
        header.eofOffset != 0 && end >= kMinHeader ? static_cast<std::size_t>(end) : bytes.size();
    std::uint64_t dataStart = 0x40;
    if (header.version >= 0x150) {
        const std::uint32_t relative = HeaderField(bytes, 0x34, bytes.size());
        if (relative != 0) {
            dataStart = std::uint64_t{0x34} + relative;
        }
    }
    if (dataStart > header.dataEnd) {
        return "the VGM header points its data past the end of the file";
    }
    header.dataStart = static_cast<std::size_t>(dataStart);
    header.ayField = header.version >= 0x151 ? HeaderField(bytes, 0x74, header.dataStart) : 0;
    if ((header.ayField & 0x3FFFFFFF) == 0) {
        return "the VGM file has no AY-3-8910 or YM2149 part to play";
    }
    // Fields past the header's end are not there: they read as 0.
    ByteReader chip(bytes.first(header.dataStart), 0x78);
    header.chipType = chip.U8();
    header.chipFlags = chip.U8();
    const std::uint32_t loopOffset = HeaderField(bytes, 0x1C, header.dataStart);
    header.loopAt = loopOffset != 0 ? std::uint64_t{0x1C} + loopOffset : 0;
    return header;
}

// What the command loop found.
struct Commands {
    std::uint64_t samples = 0;               // the tune's length
    std::optional<std::uint64_t> loopSample; // where the loop offset met a command
    std::uint64_t endOffset = 0;             // where the loop stopped reading
    std::size_t secondChipWrites = 0;
};

// Runs the commands from the data's start, writing the first chip's
// registers into the timeline; an error text when the data is broken.
std::variant<Commands, std::string> RunCommands(Bytes bytes, const Header& header, Timeline& timeline) {
    Commands found;
    std::array<std::uint32_t, 2> shortWaits{735, 882}; // 0x62, 0x63
    bool ended = false;
    ByteReader in(bytes.first(header.dataEnd), header.dataStart);
    while (in.Remaining() != 0) {
        if (in.Offset() == header.loopAt) {
            found.loopSample = found.samples;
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
                return "the VGM file is cut short inside a data block at offset " + std::to_string(at);
            }
            continue;
        }
        const int operands = OperandLength(command);
        if (operands < 0) {
            return "the VGM data holds an unknown command " + Hex(command) + " at offset " +
                   std::to_string(at);
        }
        ByteReader args(in.Take(static_cast<std::size_t>(operands)));
        if (in.Failed()) {
            return "the VGM file is cut short inside a command at offset " + std::to_string(at);
        }
        if (command == 0xA0) {
            const std::uint8_t reg = args.U8();
            const std::uint8_t value = args.U8();
            if ((reg & 0x80) != 0) {
                ++found.secondChipWrites;
            } else {
                timeline.Write(found.samples, reg, value);
            }
        } else if (command == 0x61) {
            found.samples += args.U16Le();
        } else if (command == 0x62 || command == 0x63) {
            found.samples += shortWaits[command - 0x62];
        } else if (command == 0x64) {
            const std::uint8_t which = args.U8();
            const std::uint16_t wait = args.U16Le();
            if (which == 0x62 || which == 0x63) {
                shortWaits[which - 0x62] = wait;
            }
        } else if (command >= 0x70 && command <= 0x7F) {
            found.samples += (command & 0x0F) + 1u;
        } else if (command >= 0x80 && command <= 0x8F) {
            found.samples += command & 0x0Fu;
        }
    }
    if (!ended && header.eofOffset == 0) {
        return "the VGM data ends without its end command";
    }
    found.endOffset = in.Offset();
    return found;
}

// The loop's first sample: where the loop offset met a command, or at the
// data's end, or, for an offset that misses every command boundary, the
// loop's length counted back from the end.
std::optional<std::uint64_t> LoopSample(Bytes bytes, const Header& header, const Commands& found) {
    if (found.loopSample || header.loopAt == 0) {
        return found.loopSample;
    }
    if (header.loopAt == found.endOffset) {
        return found.samples;
    }
    const std::uint32_t loopSamples = HeaderField(bytes, 0x20, header.dataStart);
    if (loopSamples != 0 && loopSamples <= found.samples) {
        return found.samples - loopSamples;
    }
    return std::nullopt;
}

ReadResult ReadVgmData(Bytes bytes, std::string format) {
    auto read = ReadHeader(bytes);
    if (auto* error = std::get_if<std::string>(&read)) {
        return Failure(std::move(*error));
    }
    const Header& header = std::get<Header>(read);
    const std::uint32_t ayClock = header.ayField & 0x3FFFFFFF;
    Tune tune;
    tune.format = std::move(format);
    tune.sourceRate = kSampleRate;
    tune.clockHz = ayClock;
    tune.details.emplace_back("chip", ChipName(header.chipType));
    tune.details.emplace_back("version",
                              std::to_string(header.version >> 8 & 0xFF) + "." +
                                  std::to_string((header.version >> 4 & 0xF) * 10 + (header.version & 0xF)));
    // A YM2149-family chip with its clock-select pin low halves the clock
    // it is given.
    if (header.chipType >= 0x10 && header.chipType <= 0x13 && (header.chipFlags & 0x10) != 0) {
        tune.clockHz = ayClock / 2;
    }
    const std::uint32_t gd3 = HeaderField(bytes, 0x14, header.dataStart);
    if (gd3 != 0 && std::uint64_t{0x14} + gd3 < bytes.size()) {
        ReadGd3(bytes, 0x14 + static_cast<std::size_t>(gd3), tune);
    }

    Timeline timeline(kSampleRate);
    auto run = RunCommands(bytes, header, timeline);
    if (auto* error = std::get_if<std::string>(&run)) {
        return Failure(std::move(*error));
    }
    const Commands& found = std::get<Commands>(run);
    if (found.secondChipWrites != 0 || (header.ayField & kDualChip) != 0) {
        tune.warnings.emplace_back("The file plays two AY chips; only the first one is played (" +
                                   std::to_string(found.secondChipWrites) +
                                   " writes to the second are left out).");
    }
    if (const auto loopSample = LoopSample(bytes, header, found)) {
        const std::uint64_t loopFrame = timeline.FrameAt(*loopSample);
        if (loopFrame < timeline.FrameAt(found.samples)) {
            tune.loopFrame = static_cast<std::size_t>(loopFrame);
        }
    }
    timeline.Finish(found.samples, tune);
    return Success(std::move(tune));
}

} // namespace

bool ProbeVgm(Bytes bytes) {
    return StartsWith(bytes, "Vgm ") || LooksLikeGzip(bytes);
}

std::optional<ReadResult> ReadVgm(Bytes bytes) {
    if (StartsWith(bytes, "Vgm ")) {
        return ReadVgmData(bytes, "VGM");
    }
    if (!LooksLikeGzip(bytes)) {
        return std::nullopt;
    }
    Unpacked inflated = Gunzip(bytes);
    if (!StartsWith(inflated.bytes, "Vgm ")) {
        return Failure(!inflated.error.empty() ? inflated.error : "the gzip file does not hold a VGM tune");
    }
    if (!inflated.error.empty()) {
        return Failure(inflated.error);
    }
    return ReadVgmData(inflated.bytes, "VGZ");
}

} // namespace tunes
