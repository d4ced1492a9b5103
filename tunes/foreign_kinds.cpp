#include "tunes/foreign_kinds.h"

#include "tunes/byte_reader.h"

#include <array>
#include <string_view>

namespace tunes {

namespace {

// An MPEG audio frame header without an ID3 tag before it: eleven sync bits,
// then a version, layer, bit rate and sample rate that are not reserved. A
// register stream cannot start so: its R1 keeps only four bits.
bool IsMpegAudioFrame(Bytes bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return false;
    }
    const unsigned version = (bytes[1] >> 3) & 0x03u;
    const unsigned layer = (bytes[1] >> 1) & 0x03u;
    const unsigned bitRate = bytes[2] >> 4;
    const unsigned sampleRate = (bytes[2] >> 2) & 0x03u;
    return version != 1 && layer != 0 && bitRate != 0x0F && sampleRate != 0x03;
}

// Amiga ProTracker and its relatives mark the module at offset 1080.
bool IsAmigaModule(Bytes bytes) {
    constexpr std::size_t kTagAt = 1080;
    constexpr std::array<std::string_view, 9> kTags{"M.K.", "M!K!", "M&K!", "FLT4", "FLT8",
                                                    "4CHN", "6CHN", "8CHN", "OKTA"};
    for (const auto tag : kTags) {
        if (HasTextAt(bytes, kTagAt, tag)) {
            return true;
        }
    }
    // "xxCH" with a two-digit channel count.
    return bytes.size() >= kTagAt + 4 && bytes[kTagAt] >= '1' && bytes[kTagAt] <= '3' &&
           bytes[kTagAt + 1] >= '0' && bytes[kTagAt + 1] <= '9' && HasTextAt(bytes, kTagAt + 2, "CH");
}

struct Magic {
    std::size_t at;
    std::string_view text;
    std::string_view kind;
};

// Each magic is four bytes or more at a fixed place, or is checked further
// below, so no tune in a format Pyxton plays can carry one by chance.
constexpr std::array<Magic, 25> kMagics{{
    {12, "SNDH", "SNDH (Atari ST music)"},
    {0, "ICE!", "an ICE-packed Atari ST file (most often SNDH music)"},
    {0, "PSID", "SID (Commodore 64 music)"},
    {0, "RSID", "SID (Commodore 64 music)"},
    {0, "KSCC", "KSS (MSX music)"},
    {0, "KSSX", "KSS (MSX music)"},
    {0, "NESM\x1A", "NSF (NES music)"},
    {0, "SNES-SPC700 Sound File Data", "SPC (Super Nintendo music)"},
    {0, "GBS\x01", "GBS (Game Boy music)"},
    {0, "SAP\r\n", "SAP (Atari 8-bit music)"},
    {0, "Extended Module: ", "XM (FastTracker 2 module)"},
    {44, "SCRM", "S3M (Scream Tracker 3 module)"},
    {0, "IMPM", "IT (Impulse Tracker module)"},
    {0, "ID3", "MP3 audio"},
    {0, "OggS", "Ogg audio"},
    {0, "fLaC", "FLAC audio"},
    {0, "MThd", "MIDI"},
    {0, "PK\x03\x04", "a ZIP archive"},
    {0, "PK\x05\x06", "a ZIP archive"},
    {0, "Rar!\x1A\x07", "a RAR archive"},
    {0, "7z\xBC\xAF\x27\x1C", "a 7z archive"},
    {0,
     "\xFD"
     "7zXZ",
     "an XZ archive"},
    {0, "BZh", "a bzip2 archive"},
    {0, "\x89PNG", "a PNG image"},
    {0, "%PDF", "a PDF document"},
}};

std::optional<std::string_view> KindOf(Bytes bytes) {
    if (HasTextAt(bytes, 0, "RIFF") && HasTextAt(bytes, 8, "WAVE")) {
        return "WAV audio";
    }
    if (HasTextAt(bytes, 0, "RIFF") && HasTextAt(bytes, 8, "RMID")) {
        return "MIDI";
    }
    for (const Magic& magic : kMagics) {
        // BZh needs its block size digit to count as bzip2.
        if (magic.text == "BZh" && !(bytes.size() > 3 && bytes[3] >= '1' && bytes[3] <= '9')) {
            continue;
        }
        if (HasTextAt(bytes, magic.at, magic.text)) {
            return magic.kind;
        }
    }
    if (IsAmigaModule(bytes)) {
        return "MOD (Amiga module)";
    }
    if (IsMpegAudioFrame(bytes)) {
        return "MP3 audio";
    }
    return std::nullopt;
}

} // namespace

std::optional<ReadResult> ReadForeignKind(Bytes bytes) {
    if (const auto kind = KindOf(bytes)) {
        return Failure(std::string(*kind) + " is not a format Pyxton plays");
    }
    return std::nullopt;
}

} // namespace tunes
