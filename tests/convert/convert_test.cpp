// pyxton-convert as its users run it: the built program on files.

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/ay_writer.h"
#include "tunes/ayr_writer.h"
#include "tunes/read_tune.h"
#include "tunes/rescale.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tune_test;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using testsupport::TempDir;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

Outcome Convert(const TempDir& dir, const std::vector<std::string>& args) {
    // Standard output goes to a file of its own; RunCommand keeps the rest.
    // Beside the folder, not in it, so it is never among its names.
    const std::string outPath = dir.Root().string() + ".stdout";
    std::vector<std::string> argv{"/bin/sh", "-c",    R"(out=$1; shift; exec "$@" >"$out")",
                                  "sh",      outPath, PYXTON_CONVERT};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::CommandResult result = testsupport::RunCommand(argv);
    Outcome outcome{result.exitCode, testsupport::ReadWholeFile(outPath), result.output};
    fs::remove(outPath);
    return outcome;
}

ByteVector FileBytes(const std::string& path) {
    const std::string text = testsupport::ReadWholeFile(path);
    return {text.begin(), text.end()};
}

ByteVector CutYm() {
    ByteVector bytes = WriteYm(ReferenceFrames(50));
    bytes.resize(bytes.size() / 2);
    return bytes;
}

ByteVector AyrOf(const std::vector<Frame>& frames) {
    tunes::Tune tune;
    tune.frames = frames;
    return tunes::WriteAyr(tune);
}

// --- Every format ------------------------------------------------------------

// The LHA fixtures hold this many frames of the reference tune.
constexpr std::size_t kFixtureFrames = 200;

struct FormatCase {
    const char* name;
    std::function<ByteVector(const std::vector<Frame>&)> write;
    std::string format;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, GivesSilenceThenTheTunesFrames) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const auto frames = ReferenceFrames(kFixtureFrames);
    const std::string input = dir.Write("input", c.write(frames));

    const Outcome outcome = Convert(dir, {input, dir.Path("out.ayr")});

    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // Bytes no reader recognises are said to be taken as they stand.
    EXPECT_EQ(outcome.err, c.format == "AYR" ? "pyxton-convert: " + input +
                                                   ": not recognised as a tune; its bytes are taken as raw "
                                                   "register frames\n"
                                             : "");
    EXPECT_THAT(outcome.out, StartsWith("Format:      " + c.format + "\n"));
    EXPECT_EQ(FileBytes(dir.Path("out.ayr")), AyrOf(frames));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"input", "out.ayr"}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFormat,
    ::testing::Values(
        FormatCase{"Ym3", [](const auto& f) { return WriteYmEarly("YM3!", f); }, "YM3!"},
        FormatCase{"Ym5", [](const auto& f) { return WriteYm(f); }, "YM5!"},
        FormatCase{"Ym6Plain",
                   [](const auto& f) {
                       YmOptions o;
                       o.signature = "YM6!";
                       o.interleaved = false;
                       return WriteYm(f, o);
                   },
                   "YM6!"},
        FormatCase{"Ym5InLha", [](const auto&) { return ReadFixture("ym5_lh5_level1.lzh"); }, "YM5!"},
        FormatCase{"Vtx",
                   [](const auto&) { return WriteVtx(PackedBody(ReadFixture("registers_lh5_level0.lzh"))); },
                   "VTX"},
        FormatCase{"Psg", [](const auto& f) { return WritePsg(f); }, "PSG"},
        FormatCase{"Vgm", [](const auto& f) { return WriteVgm(f); }, "VGM"},
        FormatCase{"Vgz", [](const auto& f) { return Gzip(WriteVgm(f)); }, "VGZ"},
        // Frame 0 of a register stream is never played, so it is not
        // carried over.
        FormatCase{"RegisterStream",
                   [](const auto& f) {
                       ByteVector bytes = AyrOf(f);
                       std::fill(bytes.begin(), bytes.begin() + 14, 0x42);
                       bytes.push_back(1); // a part frame at the end is ignored
                       return bytes;
                   },
                   "AYR"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Summary, TellsWhatTheTuneIs) {
    TempDir dir;
    YmOptions o;
    o.signature = "YM6!";
    o.rate = 60;
    o.loopFrame = 600;
    o.title = "Song";
    o.author = "Me";
    o.comment = "made\nhere";
    const std::string input = dir.Write("tune.ym", WriteYm(ReferenceFrames(9000), o));

    const Outcome outcome = Convert(dir, {input, dir.Path("tune.ayr")});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "Format:      YM6!\n"
                           "Title:       Song\n"
                           "Author:      Me\n"
                           "Frames:      7500 (2:30.00 at 50 Hz)\n"
                           "Source rate: 60 Hz\n"
                           "Clock:       2000000 Hz\n"
                           "Loop frame:  500 (not used: players loop to frame 1)\n"
                           "Comment:     made here\n"
                           "Written:     " +
                               dir.Path("tune.ayr") + " (105014 bytes)\n");
    EXPECT_EQ(outcome.err, "");
}

// Song 1 sets R0 = 1 in 3 frames, song 2 R0 = 2 in 4: LD BC,FFFD; XOR A;
// OUT (C),A; LD B,BF; LD A,n; OUT (C),A; RET.
ByteVector TwoSongAy() {
    const auto song = [](std::string name, std::uint8_t r0, std::uint16_t length) {
        ay_test::Song s;
        s.name = std::move(name);
        s.length = length;
        s.init = 0x8000;
        s.blocks = {{0x8000, {0x01, 0xFD, 0xFF, 0xAF, 0xED, 0x79, 0x06, 0xBF, 0x3E, r0, 0xED, 0x79, 0xC9}}};
        return s;
    };
    return ay_test::WriteAy({song("Title", 1, 3), song("In game", 2, 4)}, "A. Composer", "(C) 1986");
}

TEST(Summary, NamesTheChosenSongOfAFileThatHoldsSeveral) {
    TempDir dir;
    const std::string input = dir.Write("songs.ay", TwoSongAy());

    const Outcome outcome = Convert(dir, {"--song", "2", input, dir.Path("song.ayr")});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "Format:      AY\n"
                           "Title:       In game\n"
                           "Author:      A. Composer\n"
                           "Songs:       2\n"
                           "Song:        2: In game\n"
                           "Frames:      4 (0:00.08 at 50 Hz)\n"
                           "Source rate: 50 Hz\n"
                           "Clock:       1773400 Hz\n"
                           "Loop frame:  -\n"
                           "System:      ZX Spectrum\n"
                           "Note:        (C) 1986\n"
                           "Written:     " +
                               dir.Path("song.ayr") + " (70 bytes)\n");
    EXPECT_EQ(FileBytes(dir.Path("song.ayr"))[14], 2); // frame 1's R0
    EXPECT_EQ(outcome.err, "");

    const Outcome missing = Convert(dir, {"--song=3", input, dir.Path("none.ayr")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "pyxton-convert: " + input + ": the file holds 2 songs; there is no song 3\n");
    EXPECT_FALSE(fs::exists(dir.Path("none.ayr")));
}

TEST(Clock, RescalesThePeriodsAndReportsClampsOnStandardError) {
    TempDir dir;
    const ByteVector bytes = WriteYm(ReferenceFrames(300));
    const std::string input = dir.Write("tune.ym", bytes);
    for (const std::string hz : {"1773400", "100000"}) {
        tunes::Tune expected = *tunes::ReadTune(bytes).tune;
        tunes::RescaleClock(expected, static_cast<std::uint32_t>(std::stoul(hz)));

        const Outcome outcome = Convert(dir, {"--clock", hz, input, dir.Path("out.ayr")});

        EXPECT_EQ(outcome.exitCode, 0) << hz;
        EXPECT_THAT(outcome.out, HasSubstr("Clock:       2000000 Hz, rescaled to " + hz + " Hz\n")) << hz;
        EXPECT_EQ(FileBytes(dir.Path("out.ayr")), tunes::WriteAyr(expected)) << hz;
        EXPECT_NE(FileBytes(dir.Path("out.ayr")), AyrOf(ReferenceFrames(300))) << hz;
        std::string warnings;
        for (const std::string& warning : expected.warnings) {
            warnings += "pyxton-convert: " + input + ": warning: " + warning + "\n";
        }
        EXPECT_EQ(outcome.err, warnings) << hz;
        if (hz == "100000") {
            EXPECT_THAT(outcome.err, HasSubstr("warning")) << "periods clamped at the lowest clock";
        }
    }
}

// --- Files it cannot use -----------------------------------------------------

struct FailureCase {
    const char* name;
    // Makes what the case needs in dir; the arguments, and the file the
    // error line names.
    std::function<std::pair<std::vector<std::string>, std::string>(const TempDir&)> make;
    std::string reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, OneLineNamingTheFileAndNoOutput) {
    const FailureCase& c = GetParam();
    TempDir dir;
    const auto [args, named] = c.make(dir);
    const auto before = dir.Names();

    const Outcome outcome = Convert(dir, args);

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "pyxton-convert: " + named + ": " + c.reason + "\n");
    EXPECT_EQ(dir.Names(), before);
}

const FailureCase kFailures[] = {
    {"missing_input",
     [](const TempDir& d) {
         return std::pair{std::vector{d.Path("none.ym"), d.Path("out.ayr")}, d.Path("none.ym")};
     },
     "No such file or directory"},
    {"input_is_a_folder",
     [](const TempDir& d) {
         return std::pair{std::vector{d.Path(""), d.Path("out.ayr")}, d.Path("")};
     },
     "Is a directory"},
    {"input_is_a_fifo",
     [](const TempDir& d) {
         ::mkfifo(d.Path("fifo").c_str(), 0644);
         return std::pair{std::vector{d.Path("fifo"), d.Path("out.ayr")}, d.Path("fifo")};
     },
     "not a regular file"},
    {"tune_cut_short",
     [](const TempDir& d) {
         const std::string input = d.Write("cut.ym", CutYm());
         return std::pair{std::vector{input, d.Path("out.ayr")}, input};
     },
     // The reader's own words.
     tunes::ReadTune(CutYm()).error},
    {"register_stream_of_one_frame",
     [](const TempDir& d) {
         const std::string input = d.Write("one.ayr", ByteVector(27, 1));
         return std::pair{std::vector{input, d.Path("out.ayr")}, input};
     },
     "a register stream needs at least two 14-byte frames"},
    {"output_folder_missing",
     [](const TempDir& d) {
         const std::string input = d.Write("tune.ym", WriteYm(ReferenceFrames(5)));
         return std::pair{std::vector{input, d.Path("no/out.ayr")}, d.Path("no/out.ayr")};
     },
     "No such file or directory"},
    {"output_is_a_folder",
     [](const TempDir& d) {
         const std::string input = d.Write("tune.ym", WriteYm(ReferenceFrames(5)));
         fs::create_directory(d.Path("out.ayr"));
         return std::pair{std::vector{input, d.Path("out.ayr")}, d.Path("out.ayr")};
     },
     "Is a directory"},
    // Renaming over it would swap the FIFO (or a device) for a file.
    {"output_is_a_fifo",
     [](const TempDir& d) {
         const std::string input = d.Write("tune.ym", WriteYm(ReferenceFrames(5)));
         ::mkfifo(d.Path("out.ayr").c_str(), 0644);
         return std::pair{std::vector{input, d.Path("out.ayr")}, d.Path("out.ayr")};
     },
     "not a regular file"},
};

INSTANTIATE_TEST_SUITE_P(Files, Failure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFile, AnExistingOneIsLeftAsItWasWhenTheInputFails) {
    TempDir dir;
    const std::string output = dir.Write("out.ayr", ByteVector{1, 2, 3});
    const Outcome outcome = Convert(dir, {dir.Path("none.ym"), output});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(FileBytes(output), (ByteVector{1, 2, 3}));
}

// --- Usage ---------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string error; // the first line on standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ExitsWithTwoAndSaysWhatIsWrong) {
    const UsageCase& c = GetParam();
    TempDir dir;
    dir.Write("in.ym", WriteYm(ReferenceFrames(5)));
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(arg == "IN" ? dir.Path("in.ym") : arg == "OUT" ? dir.Path("out.ayr") : arg);
    }

    const Outcome outcome = Convert(dir, args);

    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "pyxton-convert: " + c.error +
                               "\nUsage: pyxton-convert [--clock HZ] INPUT OUTPUT.ayr (--help for more)\n");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"in.ym"});
}

const std::string kBadClock = "--clock takes a whole number of Hz from 100000 to 10000000, not ";

INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    ::testing::Values(
        UsageCase{"nothing", {}, "an INPUT and an OUTPUT file are needed"},
        UsageCase{"input_only", {"IN"}, "an INPUT and an OUTPUT file are needed"},
        UsageCase{"three_files", {"IN", "OUT", "x"}, "too many files: only INPUT and OUTPUT"},
        UsageCase{"unknown_option", {"--loop", "IN", "OUT"}, "unknown option '--loop'"},
        UsageCase{"clock_without_value", {"IN", "OUT", "--clock"}, "--clock needs a value"},
        UsageCase{"clock_not_a_number", {"--clock", "2MHz", "IN", "OUT"}, kBadClock + "'2MHz'"},
        UsageCase{"clock_too_low", {"--clock=99999", "IN", "OUT"}, kBadClock + "'99999'"},
        UsageCase{"clock_too_high", {"--clock", "17734000", "IN", "OUT"}, kBadClock + "'17734000'"},
        UsageCase{"clock_negative", {"--clock", "-1773400", "IN", "OUT"}, kBadClock + "'-1773400'"},
        UsageCase{"help_with_value", {"--help=yes"}, "--help takes no value"},
        UsageCase{"chip_unknown", {"--chip", "sid", "IN", "OUT"}, "--chip takes ay or ym"},
        UsageCase{"stereo_unknown", {"--stereo=left", "IN", "OUT"}, "--stereo takes abc, acb or mono"},
        UsageCase{"song_zero", {"--song", "0", "IN", "OUT"}, "--song takes a song number from 1, not '0'"},
        UsageCase{
            "song_not_a_number", {"--song=two", "IN", "OUT"}, "--song takes a song number from 1, not 'two'"},
        UsageCase{"rate_too_low",
                  {"--rate", "4000", "IN", "OUT"},
                  "--rate takes a number of Hz from 8000 to 192000"},
        UsageCase{"mute_unknown_channel",
                  {"--mute", "A,D", "IN", "OUT"},
                  "--mute takes channel letters A, B, C separated by commas, not 'A,D'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Options, HelpSaysItAllAndConvertsNothing) {
    TempDir dir;
    for (const std::string flag : {"--help", "-h"}) {
        const Outcome outcome = Convert(dir, {flag});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_THAT(outcome.out, StartsWith("Usage: pyxton-convert [--clock HZ] INPUT OUTPUT.ayr\n"));
        for (const char* topic : {"YM5!", "VTX", "PSG", "VGZ", "--clock HZ", "Frame 0", "Exit status"}) {
            EXPECT_THAT(outcome.out, HasSubstr(topic)) << flag;
        }
        EXPECT_EQ(outcome.err, "");
    }
}

TEST(Options, ADoubleDashEndsTheOptions) {
    TempDir dir;
    const Outcome outcome = Convert(dir, {"--", "--clock", dir.Path("out.ayr")});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "pyxton-convert: --clock: No such file or directory\n");
}

// --- WAV output ----------------------------------------------------------------

struct WavCase {
    std::string name;
    std::vector<std::string> options;
    std::uint16_t channels;
    std::uint32_t rate;
};

class WavOutput : public ::testing::TestWithParam<WavCase> {};

// Channel A at period 500 on the file's 2 MHz clock plays 2000000 / (16 x 500)
// = 250 Hz, on whatever chip and clock the WAV is made with.
TEST_P(WavOutput, PlaysTheTuneAtItsPitch) {
    const WavCase& c = GetParam();
    TempDir dir;
    std::vector<Frame> frames(100, Frame{0xF4, 0x01, 0, 0, 0, 0, 0, 0x3E, 0x0F, 0, 0, 0, 0, 0xFF});
    const std::string input = dir.Write("tune.ym", WriteYm(frames));
    std::vector<std::string> args = c.options;
    args.push_back(input);
    args.push_back(dir.Path("tune.WAV"));

    const Outcome outcome = Convert(dir, args);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const ByteVector wav = FileBytes(dir.Path("tune.WAV"));
    const auto le = [&wav](std::size_t at, int width) {
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | wav[at + static_cast<std::size_t>(i)];
        }
        return value;
    };
    const std::uint32_t dataBytes = 2 * c.rate * c.channels * 2; // two seconds
    ASSERT_EQ(wav.size(), 44u + dataBytes);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le(22, 2), c.channels);
    EXPECT_EQ(le(24, 4), c.rate);
    EXPECT_EQ(le(40, 4), dataBytes);
    EXPECT_THAT(outcome.out, HasSubstr("(" + std::to_string(wav.size()) + " bytes)"));

    // Rising zero crossings of the first channel over the second second.
    double first = -1;
    double last = -1;
    int rising = 0;
    double previous = 0;
    for (std::uint32_t i = c.rate; i < 2 * c.rate; ++i) {
        const double sample = static_cast<std::int16_t>(le(44 + 2 * i * c.channels, 2));
        if (previous < 0 && sample >= 0) {
            const double at = i - 1 + previous / (previous - sample);
            first = first < 0 ? at : first;
            last = at;
            ++rising;
        }
        previous = sample;
    }
    ASSERT_GT(rising, 100);
    EXPECT_NEAR((rising - 1) * c.rate / (last - first), 250.0, 250.0 * 0.005);

    if (testsupport::OnPath("sox")) {
        const auto info = testsupport::RunCommand({"sox", "--i", "-r", dir.Path("tune.WAV")});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_EQ(info.output, std::to_string(c.rate) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wav, WavOutput,
    ::testing::Values(WavCase{"defaults_stereo_44100", {}, 2, 44'100},
                      WavCase{"ym_mono_22050_on_a_spectrum_clock",
                              {"--clock", "1773400", "--chip", "ym", "--stereo", "mono", "--rate", "22050"},
                              1,
                              22'050},
                      WavCase{"acb_48000", {"--stereo", "acb", "--rate=48000"}, 2, 48'000}),
    [](const auto& info) { return info.param.name; });

// --- Muted channels --------------------------------------------------------------

// A fixed level on A, the envelope on B, a fixed level on C, each with its tone.
std::vector<Frame> VoicedFrames(std::array<std::uint8_t, 3> volumes) {
    return std::vector<Frame>(100, Frame{0xF4, 0x01, 0x90, 0x01, 0x2C, 0x01, 0, 0x38, volumes[0], volumes[1],
                                         volumes[2], 0x00, 0x10, 0x0A});
}

struct MuteCase {
    std::string name;
    std::string list;
    std::array<std::uint8_t, 3> mutedVolumes; // the volumes the muted file must equal
    std::string output;
};

class MutedOutput : public ::testing::TestWithParam<MuteCase> {};

// A muted channel is the same tune written with that volume at 0, in an
// .ayr and in a WAV alike.
TEST_P(MutedOutput, IsTheTuneWithTheMutedVolumesAtZero) {
    const MuteCase& c = GetParam();
    TempDir dir;
    const std::string voiced = dir.Write("voiced.ym", WriteYm(VoicedFrames({0x0F, 0x10, 0x09})));
    const std::string quieted = dir.Write("quieted.ym", WriteYm(VoicedFrames(c.mutedVolumes)));

    const Outcome muted = Convert(dir, {"--mute", c.list, voiced, dir.Path("muted" + c.output)});
    ASSERT_EQ(muted.exitCode, 0) << muted.err;
    const Outcome plain = Convert(dir, {quieted, dir.Path("plain" + c.output)});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const Outcome unmuted = Convert(dir, {voiced, dir.Path("voiced" + c.output)});
    ASSERT_EQ(unmuted.exitCode, 0) << unmuted.err;

    EXPECT_EQ(FileBytes(dir.Path("muted" + c.output)), FileBytes(dir.Path("plain" + c.output)));
    EXPECT_NE(FileBytes(dir.Path("voiced" + c.output)), FileBytes(dir.Path("plain" + c.output)))
        << "the input itself is left alone";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MutedOutput,
    ::testing::Values(MuteCase{"ayr_a_and_envelope_driven_b", "a,B", {0, 0, 0x09}, ".ayr"},
                      MuteCase{"wav_c", "C", {0x0F, 0x10, 0}, ".wav"},
                      MuteCase{"wav_all", "A,B,C", {0, 0, 0}, ".wav"}),
    [](const auto& info) { return info.param.name; });

} // namespace
