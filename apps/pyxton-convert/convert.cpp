#include "apps/pyxton-convert/convert.h"

#include "apps/cli/chip_options.h"
#include "apps/cli/options.h"
#include "chip/wav_render.h"
#include "platform/file.h"
#include "player/channel_mask.h"
#include "tunes/ayr_writer.h"
#include "tunes/file_limit.h"
#include "tunes/read_tune.h"
#include "tunes/rescale.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace convert {
namespace {

constexpr std::string_view kProgram = "pyxton-convert";

struct Settings {
    std::optional<std::uint32_t> clockHz;
    tunes::ReadOptions read;
    chip::Settings chip; // WAV output only
    player::ChannelMask mask;
    bool help = false;
    std::vector<std::string> files;
};

std::string ApplySong(Settings& settings, std::string_view value) {
    std::size_t song = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), song);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || song < 1) {
        return "--song takes a song number from 1, not '" + std::string(value) + "'";
    }
    settings.read.song = song;
    return {};
}

std::string ApplyMute(Settings& settings, std::string_view value) {
    const auto channels = player::ParseChannelList(value);
    if (!channels) {
        return "--mute takes channel letters A, B, C separated by commas, not '" + std::string(value) + "'";
    }
    settings.mask.muted = *channels;
    return {};
}

std::vector<cli::Option> Options(Settings& settings) {
    const auto chipOption = [&settings](std::string_view name) {
        return [&settings, name](std::string_view value) {
            return cli::ApplyChipOption(name, value, settings.chip).value_or("");
        };
    };
    return {
        {"--clock", "HZ",
         "rescale the tone, noise and envelope periods for a chip clocked at HZ\n"
         "(1773400 on a ZX Spectrum, 2000000 on an Atari ST), so the tune keeps its\n"
         "pitch on your board; periods that no longer fit are clamped, with a warning",
         [&settings](std::string_view value) {
             std::uint32_t hz = 0;
             std::string error = cli::ParseClock(value, hz);
             if (error.empty()) {
                 settings.clockHz = hz;
             }
             return error;
         }},
        {"--song", "N", "the song to convert from a file that holds several (.ay), from 1 (the default)",
         [&settings](std::string_view value) { return ApplySong(settings, value); }},
        {"--mute", "A,C", "silence these channels (their volume written as 0), e.g. --mute A,C",
         [&settings](std::string_view value) { return ApplyMute(settings, value); }},
        {"--chip", "ay|ym", "WAV output: the chip that plays, AY-3-8910 (ay, the default) or YM2149 (ym)",
         chipOption("--chip")},
        {"--stereo", "abc|acb|mono", "WAV output: where the channels sit, left to right (abc, the default)",
         chipOption("--stereo")},
        {"--rate", "HZ", "WAV output: samples per second (44100, the default)", chipOption("--rate")},
        {"--help", "", "show this help and exit",
         [&settings](std::string_view) {
             settings.help = true;
             return std::string();
         }},
    };
}

struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::string error; // plain words; bytes is empty when set
};

// The tune played on the emulated chip. The chip runs at the tune's clock,
// which --clock has already rescaled the periods for; a clock no chip runs at
// is rescaled into the range the emulator takes, so the pitch stays.
Encoded EncodeWav(const tunes::Tune& tune, const Settings& settings) {
    chip::Settings played = settings.chip;
    played.clockHz = std::clamp(tune.clockHz, chip::kMinClockHz, chip::kMaxClockHz);
    std::optional<tunes::Tune> rescaled;
    if (played.clockHz != tune.clockHz) {
        rescaled = tune;
        tunes::RescaleClock(*rescaled, played.clockHz);
    }
    Encoded encoded;
    encoded.error = chip::RenderWav((rescaled ? *rescaled : tune).frames, played,
                                    [&encoded](std::span<const std::uint8_t> bytes) {
                                        encoded.bytes.insert(encoded.bytes.end(), bytes.begin(), bytes.end());
                                        return true;
                                    });
    if (!encoded.error.empty()) {
        encoded.bytes.clear();
    }
    return encoded;
}

// How an output file is made from a tune, chosen by the output's extension.
struct OutputKind {
    std::string_view extension; // lower case, with the dot; empty: every other name
    std::string_view help;
    std::function<Encoded(const tunes::Tune& tune, const Settings& settings)> encode;
};

const std::array<OutputKind, 2> kOutputs{{
    {".wav", "the tune played on an emulated AY-3-8910 or YM2149, as 16-bit PCM WAV", EncodeWav},
    {"", "an AY register stream (.ayr)",
     [](const tunes::Tune& tune, const Settings&) {
         return Encoded{tunes::WriteAyr(tune), {}};
     }},
}};

const OutputKind& OutputFor(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto match = std::find_if(kOutputs.begin(), kOutputs.end(), [&lower](const OutputKind& kind) {
        return !kind.extension.empty() && lower.size() > kind.extension.size() &&
               lower.ends_with(kind.extension);
    });
    if (match != kOutputs.end()) {
        return *match;
    }
    return *std::find_if(kOutputs.begin(), kOutputs.end(),
                         [](const OutputKind& kind) { return kind.extension.empty(); });
}

void PrintHelp(std::ostream& out) {
    out << "Usage: " << kProgram << " [--clock HZ] INPUT OUTPUT.ayr\n"
        << "       " << kProgram
        << " [--clock HZ] [--chip ay|ym] [--stereo abc|acb|mono] [--rate HZ] INPUT OUTPUT.wav\n"
        << "\n"
        << "Converts a chiptune for the AY-3-8910 / YM2149 into a register stream (.ayr) that\n"
        << "Pyxton plays: one frame of the chip's 14 registers every 20 ms.\n"
        << "\n"
        << "INPUT is recognised by its content, whatever its name: YM (YM2!, YM3!, YM3b, YM5!,\n"
        << "YM6!; plain or LHA-packed), VTX, PSG, FYM, VGM and VGZ (AY8910/YM2149 writes), ZX Spectrum\n"
        << "tracker modules (ProTracker 2 and 3, Sound Tracker, Sound Tracker Pro, ASC Sound Master,\n"
        << "SQ-Tracker, Pro Sound Creator), ZX Spectrum and Amstrad CPC .ay files (the song's own Z80\n"
        << "code, run on an emulated machine), or an .ayr. Files of kinds Pyxton does not play\n"
        << "(MP3, SID, MOD, archives, ...) are named and refused; bytes no reader recognises are\n"
        << "taken as raw register frames, with a note.\n"
        << "\n"
        << "OUTPUT:\n";
    for (const OutputKind& kind : kOutputs) {
        const std::string names = !kind.extension.empty() ? "*" + std::string(kind.extension)
                                  : kOutputs.size() > 1   ? "any other name"
                                                          : "any name";
        out << "  " << names << ": " << kind.help << "\n";
    }
    out << "  Frame 0 of the .ayr is silence and is never sent; the tune's frames follow once,\n"
        << "  from its first to its end. An .ayr carries no loop point, so players loop it back\n"
        << "  to frame 1; the tune's own loop frame is shown in the summary.\n"
        << "\nOptions:\n";
    Settings unused;
    cli::PrintOptions(out, Options(unused));
    out << "\n"
        << "Prints a summary of the tune on standard output and warnings on standard error.\n"
        << "The output file is written whole or not at all.\n"
        << "\n"
        << "Exit status: " << kConverted << " converted, " << kFailed
        << " the input cannot be read or converted or the output\n"
        << "cannot be written (one line on standard error says why), " << kUsage << " wrong usage.\n";
}

int UsageError(std::ostream& err, const std::string& what) {
    err << kProgram << ": " << what << "\n"
        << "Usage: " << kProgram << " [--clock HZ] INPUT OUTPUT.ayr (--help for more)\n";
    return kUsage;
}

// An error in plain words, or empty.
std::string Parse(std::span<const std::string> args, Settings& settings) {
    cli::Parsed parsed = cli::Parse(args, Options(settings));
    if (!parsed.error.empty()) {
        return parsed.error;
    }
    settings.files = std::move(parsed.operands);
    if (!settings.help && settings.files.size() != 2) {
        return settings.files.size() < 2 ? "an INPUT and an OUTPUT file are needed"
                                         : "too many files: only INPUT and OUTPUT";
    }
    return {};
}

// Text from a file, shown on a terminal: control characters become '?'.
std::string Shown(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

std::string Duration(std::size_t frames) {
    const std::uint64_t centiseconds = std::uint64_t{frames} * 2;
    const std::uint64_t seconds = centiseconds / 100;
    std::ostringstream text;
    text << std::setfill('0');
    if (seconds >= 3600) {
        text << seconds / 3600 << ':' << std::setw(2);
    }
    text << seconds / 60 % 60 << ':' << std::setw(2) << seconds % 60 << '.' << std::setw(2)
         << centiseconds % 100;
    return text.str();
}

std::string Rate(double rate) {
    std::ostringstream text;
    text << std::setprecision(10) << rate;
    return text.str();
}

void PrintSummary(std::ostream& out, const tunes::Tune& tune, std::uint32_t sourceClockHz,
                  const std::string& output, std::size_t bytes) {
    // Labels line up in one column; a longer one still gets a space.
    const auto line = [&out](std::string_view label, const std::string& value) {
        std::string head = std::string(label) + ":";
        head.resize(std::max<std::size_t>(head.size() + 1, 13), ' ');
        out << head << value << "\n";
    };
    line("Format", Shown(tune.format));
    line("Title", tune.title.empty() ? "-" : Shown(tune.title));
    line("Author", tune.author.empty() ? "-" : Shown(tune.author));
    if (tune.songCount > 1 || !tune.songName.empty()) {
        line("Songs", std::to_string(tune.songCount));
        line("Song", std::to_string(tune.song) + (tune.songName.empty() ? "" : ": " + Shown(tune.songName)));
    }
    line("Frames", std::to_string(tune.frames.size()) + " (" + Duration(tune.frames.size()) + " at 50 Hz)");
    line("Source rate", Rate(tune.sourceRate) + " Hz");
    line("Clock", sourceClockHz == tune.clockHz ? std::to_string(tune.clockHz) + " Hz"
                                                : std::to_string(sourceClockHz) + " Hz, rescaled to " +
                                                      std::to_string(tune.clockHz) + " Hz");
    line("Loop frame",
         tune.loopFrame ? std::to_string(*tune.loopFrame) + " (not used: players loop to frame 1)" : "-");
    for (const auto& [name, value] : tune.details) {
        std::string label = Shown(name);
        if (!label.empty()) {
            label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
        }
        line(label, Shown(value));
    }
    line("Written", output + " (" + std::to_string(bytes) + " bytes)");
}

int Convert(const Settings& settings, std::ostream& out, std::ostream& err) {
    const std::string& input = settings.files[0];
    const std::string& output = settings.files[1];
    const auto fail = [&err](const std::string& file, const std::string& what) {
        err << kProgram << ": " << file << ": " << what << "\n";
        return kFailed;
    };

    platform::FileContent content = platform::ReadWholeFile(input, tunes::kMaxTuneFileBytes);
    if (content.error) {
        return fail(input, platform::Describe(content.error));
    }
    tunes::ReadOptions options = settings.read;
    options.namedAsRegisterStream = tunes::NamedAsRegisterStream(input);
    std::optional<tunes::ReadResult> known = tunes::ReadKnownTune(content.bytes, options);
    if (!known) {
        known = tunes::ReadAyr(content.bytes);
        // A stream too short to play says so itself.
        if (known->tune && !tunes::NamedAsRegisterStream(input)) {
            err << kProgram << ": " << input << ": " << tunes::kUnrecognisedNote << "\n";
        }
    }
    tunes::ReadResult read = std::move(*known);
    std::vector<std::uint8_t>{}.swap(content.bytes);
    if (!read.tune) {
        return fail(input, read.error);
    }
    tunes::Tune& tune = *read.tune;
    if (tune.frames.empty()) {
        return fail(input, "the tune has no frames");
    }
    const std::uint32_t sourceClockHz = tune.clockHz;
    if (settings.clockHz) {
        tunes::RescaleClock(tune, *settings.clockHz);
    }
    for (tunes::Frame& frame : tune.frames) {
        player::ShapeFrame(frame, settings.mask);
    }
    for (const std::string& warning : tune.warnings) {
        err << kProgram << ": " << input << ": warning: " << Shown(warning) << "\n";
    }

    const Encoded encoded = OutputFor(output).encode(tune, settings);
    if (!encoded.error.empty()) {
        return fail(output, encoded.error);
    }
    const std::vector<std::uint8_t>& bytes = encoded.bytes;
    if (const platform::FileError error = platform::WriteFileAtomically(output, bytes)) {
        return fail(output, platform::Describe(error));
    }
    PrintSummary(out, tune, sourceClockHz, output, bytes.size());
    return kConverted;
}

} // namespace

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    Settings settings;
    if (const std::string error = Parse(args, settings); !error.empty()) {
        return UsageError(err, error);
    }
    if (settings.help) {
        PrintHelp(out);
        return kConverted;
    }
    try {
        return Convert(settings, out, err);
    } catch (const std::bad_alloc&) {
        err << kProgram << ": " << settings.files[0] << ": not enough memory\n";
        return kFailed;
    }
}

} // namespace convert
