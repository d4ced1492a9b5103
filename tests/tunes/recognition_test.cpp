#include "tests/support/tune_writers.h"
#include "tunes/read_tune.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using namespace tune_test;

ByteVector Text(const std::string& text) {
    return {text.begin(), text.end()};
}

// Magic at an offset, the rest filler that no reader can take for anything.
ByteVector MagicAt(std::size_t at, const std::string& magic, std::size_t size = 2048) {
    ByteVector bytes(size, 0x20);
    std::copy(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

ByteVector Vtx() {
    return WriteVtx(PackedBody(ReadFixture("registers_lh5_level0.lzh")));
}

ByteVector CutTo(ByteVector bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

struct KindCase {
    const char* name;
    std::function<ByteVector()> bytes;
    std::string error; // after "Cannot play this file: "
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class NotPlayed : public ::testing::TestWithParam<KindCase> {};

// A file of a known kind is named, never streamed to the chip as noise.
TEST_P(NotPlayed, NamesTheKind) {
    const KindCase& c = GetParam();
    const auto result = tunes::ReadKnownTune(c.bytes());
    ASSERT_TRUE(result.has_value()) << "taken for a register stream";
    EXPECT_FALSE(result->tune.has_value());
    EXPECT_EQ(result->error, c.error);
}

const KindCase kKinds[] = {
    {"Sndh", [] { return MagicAt(12, "SNDH"); }, "SNDH (Atari ST music) is not a format Pyxton plays"},
    {"IcePacked", [] { return MagicAt(0, "ICE!"); },
     "an ICE-packed Atari ST file (most often SNDH music) is not a format Pyxton plays"},
    {"Psid", [] { return MagicAt(0, "PSID"); }, "SID (Commodore 64 music) is not a format Pyxton plays"},
    {"Rsid", [] { return MagicAt(0, "RSID"); }, "SID (Commodore 64 music) is not a format Pyxton plays"},
    {"Kss", [] { return MagicAt(0, "KSCC"); }, "KSS (MSX music) is not a format Pyxton plays"},
    {"Mod", [] { return MagicAt(1080, "M.K."); }, "MOD (Amiga module) is not a format Pyxton plays"},
    {"Mod8Channels", [] { return MagicAt(1080, "8CHN"); }, "MOD (Amiga module) is not a format Pyxton plays"},
    {"Mod16Channels", [] { return MagicAt(1080, "16CH"); },
     "MOD (Amiga module) is not a format Pyxton plays"},
    {"Xm", [] { return MagicAt(0, "Extended Module: "); },
     "XM (FastTracker 2 module) is not a format Pyxton plays"},
    {"S3m", [] { return MagicAt(44, "SCRM"); }, "S3M (Scream Tracker 3 module) is not a format Pyxton plays"},
    {"It", [] { return MagicAt(0, "IMPM"); }, "IT (Impulse Tracker module) is not a format Pyxton plays"},
    {"Mp3WithTag", [] { return MagicAt(0, "ID3\x03"); }, "MP3 audio is not a format Pyxton plays"},
    // MPEG-1 layer III, 128 kbit/s, 44.1 kHz.
    {"Mp3Bare", [] { return MagicAt(0, "\xFF\xFB\x90\x64"); }, "MP3 audio is not a format Pyxton plays"},
    {"Ogg", [] { return MagicAt(0, "OggS"); }, "Ogg audio is not a format Pyxton plays"},
    {"Flac", [] { return MagicAt(0, "fLaC"); }, "FLAC audio is not a format Pyxton plays"},
    {"Zip", [] { return MagicAt(0, std::string("PK\x03\x04", 4)); },
     "a ZIP archive is not a format Pyxton plays"},
    {"Rar", [] { return MagicAt(0, "Rar!\x1A\x07"); }, "a RAR archive is not a format Pyxton plays"},
    {"SevenZip", [] { return MagicAt(0, "7z\xBC\xAF\x27\x1C"); },
     "a 7z archive is not a format Pyxton plays"},
    {"Midi", [] { return MagicAt(0, "MThd"); }, "MIDI is not a format Pyxton plays"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, NotPlayed, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The WAV case needs its RIFF too.
TEST(NotPlayed, WavNeedsItsRiffHeader) {
    ByteVector wav = MagicAt(8, "WAVE", 44);
    std::copy_n("RIFF", 4, wav.begin());
    const auto result = tunes::ReadKnownTune(wav);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, "WAV audio is not a format Pyxton plays");
}

struct SignatureCase {
    const char* name;
    std::function<ByteVector()> bytes;
    std::string error;
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class SignatureWithoutTune : public ::testing::TestWithParam<SignatureCase> {};

// A file that carries a tune format's signature but cannot be decoded says
// why, and is never played as a register stream.
TEST_P(SignatureWithoutTune, IsAnErrorWithTheReason) {
    const SignatureCase& c = GetParam();
    const auto result = tunes::ReadKnownTune(c.bytes());
    ASSERT_TRUE(result.has_value()) << "taken for a register stream";
    EXPECT_FALSE(result->tune.has_value());
    EXPECT_EQ(result->error, c.error);
}

const SignatureCase kSignatures[] = {
    // Signature, stereo, loop frame and clock, then nothing.
    {"VtxCutAfterTheClock", [] { return CutTo(Vtx(), 9); }, "the VTX header is cut short"},
    {"VtxCutInTheSizes", [] { return CutTo(Vtx(), 14); }, "the VTX header is cut short"},
    {"VtxCutInTheTexts", [] { return CutTo(Vtx(), 24); }, "the VTX header is cut short in its texts"},
    {"Ym5CutInItsCheckString", [] { return Text("YM5!LeOn"); }, "the YM file is cut short in its header"},
    {"Ym5WithADamagedCheckString", [] { return Text("YM5!LeOnArX!" + std::string(40, '\0')); },
     "the YM file's header is damaged"},
    {"Ym6Alone", [] { return Text("YM6!"); }, "the YM file is cut short in its header"},
};

INSTANTIATE_TEST_SUITE_P(Files, SignatureWithoutTune, ::testing::ValuesIn(kSignatures),
                         [](const auto& info) { return std::string(info.param.name); });

struct StreamCase {
    const char* name;
    std::function<ByteVector()> bytes;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftToTheStream : public ::testing::TestWithParam<StreamCase> {};

// What no reader recognises loads as a register stream, as it always has.
TEST_P(LeftToTheStream, NoReaderClaimsIt) {
    EXPECT_FALSE(tunes::ReadKnownTune(GetParam().bytes()).has_value());
}

ByteVector RandomBytes(std::uint32_t seed) {
    std::mt19937 random(seed);
    ByteVector bytes(4096);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// A register stream as the converter writes it: the silence frame, then
// frames within the registers' widths.
ByteVector ConvertedStream() {
    ByteVector bytes{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    for (const auto& frame : ReferenceFrames(40)) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// An FYM's numbers with one of them out of what a tune can have.
ByteVector FymWith(void (*change)(FymOptions&)) {
    FymOptions o;
    change(o);
    return WriteFym(ReferenceFrames(10), o);
}

const StreamCase kStreams[] = {
    {"ConvertedRegisterStream", ConvertedStream},
    {"RandomBytes1", [] { return RandomBytes(1); }},
    {"RandomBytes2", [] { return RandomBytes(2); }},
    {"RandomBytes3", [] { return RandomBytes(3); }},
    {"PlainText", [] { return Text("Notes about the tunes in this folder.\nNothing to play here.\n"); }},
    // "ay" as a text starts it: the fields after it make no VTX header.
    {"TextStartingWithAy", [] { return Text("ayes and noes, a list of votes taken in 1987 and after"); }},
    {"TooShortForAVtxHeader", [] { return Text("ay\x01"); }},
    {"Empty", [] { return ByteVector{}; }},
    // A zlib header is two bytes; what it unpacks to must be an FYM header.
    {"ZlibPackedText", [] { return Zlib(Text(std::string(400, 'x') + "\n")); }},
    {"ZlibHeaderThenNoise",
     [] {
         ByteVector bytes = RandomBytes(4);
         bytes[0] = 0x78;
         bytes[1] = 0x9C;
         return bytes;
     }},
    {"FymNumbersWithClockZero", [] { return FymWith([](FymOptions& o) { o.clockHz = 0; }); }},
    {"FymNumbersWithClockTooHigh", [] { return FymWith([](FymOptions& o) { o.clockHz = 8'000'001; }); }},
    {"FymNumbersWithRateZero", [] { return FymWith([](FymOptions& o) { o.rate = 0; }); }},
    {"FymNumbersWithRateTooHigh", [] { return FymWith([](FymOptions& o) { o.rate = 1001; }); }},
    {"FymNumbersWithHeaderInsideThem", [] { return FymWith([](FymOptions& o) { o.headerSize = 21; }); }},
    {"FymNumbersWithHeaderBeyond64KiB",
     [] { return FymWith([](FymOptions& o) { o.headerSize = (64u << 10) + 1; }); }},
};

INSTANTIATE_TEST_SUITE_P(Files, LeftToTheStream, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
