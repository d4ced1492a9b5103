#include "apps/pyxton-board/board.h"

#include "apps/cli/chip_options.h"
#include "apps/cli/options.h"

namespace board {

const char* const kUsage =
    "usage: pyxton-board [--wav FILE] [--chip ay|ym] [--clock HZ] [--stereo abc|acb|mono] [--rate HZ] "
    "[--no-audio]\n"
    "Acts as a board with an AY chip on a new pseudo-terminal: plays the packets a player sends\n"
    "to it through the sound output, into a WAV file, or both.\n";

namespace {

struct Parsing {
    Options options;
    bool help = false;
};

std::vector<cli::Option> OptionTable(Parsing& parsing) {
    Options& options = parsing.options;
    const auto chipOption = [&options](std::string_view name) {
        return [&options, name](std::string_view value) {
            return cli::ApplyChipOption(name, value, options.chip).value_or("");
        };
    };
    return {
        {"--wav", "FILE", "record the sound into FILE, a 16-bit PCM WAV",
         [&options](std::string_view value) {
             if (value.empty()) {
                 return std::string("--wav needs a file name");
             }
             options.wavPath = value;
             return std::string();
         }},
        {"--chip", "ay|ym", "the chip on the board, AY-3-8910 (ay, the default) or YM2149 (ym)",
         chipOption("--chip")},
        {"--clock", "HZ", "the chip's clock (1773400, the default: a ZX Spectrum's)", chipOption("--clock")},
        {"--stereo", "abc|acb|mono", "where the channels sit, left to right (abc, the default)",
         chipOption("--stereo")},
        {"--rate", "HZ", "samples per second (44100, the default)", chipOption("--rate")},
        {"--no-audio", "", "play into the WAV file only, not through the sound output",
         [&options](std::string_view) {
             options.audio = false;
             return std::string();
         }},
        {"--help", "", "show this help and exit",
         [&parsing](std::string_view) {
             parsing.help = true;
             return std::string();
         }},
    };
}

} // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    Parsing parsing;
    parsing.options.chip.stereo = chip::Stereo::Abc;
    const cli::Parsed parsed = cli::Parse(arguments, OptionTable(parsing));
    if (!parsed.error.empty()) {
        return {std::nullopt, parsed.error};
    }
    // The board makes its own line; it opens no file or device it is given.
    if (!parsed.operands.empty()) {
        return {std::nullopt, "unknown option '" + parsed.operands.front() + "'"};
    }
    if (parsing.help) {
        return {std::nullopt, ""};
    }
    return {parsing.options, ""};
}

void PrintHelp(std::ostream& out) {
    Parsing unused;
    out << kUsage << "\nOptions:\n";
    cli::PrintOptions(out, OptionTable(unused));
}

void Board::Take(std::span<const std::uint8_t> bytes) {
    framer_.Feed(bytes,
                 [this](const chip::PacketFramer::Registers& registers) { chip_.WriteFrame(registers); });
}

std::span<const float> Board::Render(std::size_t frames) {
    buffer_.resize(frames * static_cast<std::size_t>(chip_.Channels()));
    chip_.Render(buffer_);
    return buffer_;
}

} // namespace board
