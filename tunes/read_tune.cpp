#include "tunes/read_tune.h"

#include "tunes/ay/ay_reader.h"
#include "tunes/byte_reader.h"
#include "tunes/foreign_kinds.h"
#include "tunes/modules/asc_reader.h"
#include "tunes/modules/psc_reader.h"
#include "tunes/modules/pt2_reader.h"
#include "tunes/modules/pt3_reader.h"
#include "tunes/modules/sqt_reader.h"
#include "tunes/modules/stc_reader.h"
#include "tunes/modules/stp_reader.h"
#include "tunes/packing/lha.h"
#include "tunes/streams/fym_reader.h"
#include "tunes/streams/psg_reader.h"
#include "tunes/streams/vgm_reader.h"
#include "tunes/streams/vtx_reader.h"
#include "tunes/streams/ym_reader.h"

#include <algorithm>
#include <array>

namespace tunes {

namespace {

// The readers in the order they are asked; the first that recognises the
// bytes answers, with a tune or with the reason it cannot be played. The
// order matters where one format's signature could be read in another's
// bytes:
//   1. Whole magic strings at a fixed place, which no other format can carry
//      there: .ay ("ZXAYEMUL"), VGM ("Vgm " or gzip), YM ("YMn!"), PSG
//      ("PSG" 1A), PT3 and PSC (their tracker's name in text).
//   2. Weak signatures, after every strong one: VTX starts with just "ay"
//      or "ym", and "YM" is also how a YM file starts. FYM starts with a
//      two-byte zlib header, which many files carry; it is claimed only
//      when the first bytes unpacked make an FYM header, so a zlib stream
//      of anything else goes on to the groups below. No signature of
//      group 1 or of VTX starts with a byte a zlib header can start with.
//   3. Kinds Pyxton does not play, named by their magic, before any format
//      that is known by its structure alone, so that an MP3 or a ZIP file
//      is never taken for a module whose pointers happen to fit.
//   4. Tracker modules known by their structure: every pointer inside the
//      file, tables and position list consistent. STP first, as it may
//      carry a signature; then the strictest checks before the looser
//      ones, so a module is not taken by a format whose test it passes by
//      chance: SQT (absolute addresses that must agree with each other),
//      PT2 (a fixed header with a terminated position list), ASC, and STC,
//      whose header proves least, last.
// An LHA archive is unpacked before any of them and what it holds is asked
// of the same list. Bytes no reader takes are a raw register stream
// (ReadTune).

// A format's reader, and its probe: true exactly when the reader answers,
// by the same checks, without playing.
struct Format {
    std::optional<ReadResult> (*read)(Bytes);
    bool (*probe)(Bytes);
};

// Named, never taken for a tune.
bool NeverATune(Bytes /*bytes*/) {
    return false;
}

// clang-format off
// Groups 1 to 3; .ay is asked first of all, as it alone takes the options.
constexpr std::array<Format, 8> kBySignature{{
    {ReadVgm, ProbeVgm},
    {ReadYm, ProbeYm},
    {ReadPsg, ProbePsg},
    {ReadPt3, ProbePt3},
    {ReadPsc, ProbePsc},
    {ReadVtx, ProbeVtx},
    {ReadFym, ProbeFym},
    {ReadForeignKind, NeverATune},
}};

// Group 4: left out for a file named as a register stream.
constexpr std::array<Format, 5> kByStructure{{
    {ReadStp, ProbeStp},
    {ReadSqt, ProbeSqt},
    {ReadPt2, ProbePt2},
    {ReadAsc, ProbeAsc},
    {ReadStc, ProbeStc},
}};
// clang-format on

// The readers for what an archive holds. An .ay file holds several songs:
// only its reader looks at the options.
std::optional<ReadResult> ReadUnpacked(Bytes bytes, const ReadOptions& options) {
    if (auto result = ReadAy(bytes, options)) {
        return result;
    }
    for (const Format& format : kBySignature) {
        if (auto result = format.read(bytes)) {
            return result;
        }
    }
    if (options.namedAsRegisterStream) {
        return std::nullopt;
    }
    for (const Format& format : kByStructure) {
        if (auto result = format.read(bytes)) {
            return result;
        }
    }
    return std::nullopt;
}

std::optional<ReadResult> ReadArchive(Bytes bytes, const ReadOptions& options) {
    if (!LooksLikeLhaArchive(bytes)) {
        return std::nullopt;
    }
    Unpacked unpacked = UnpackLhaArchive(bytes);
    if (!unpacked.error.empty()) {
        return Failure(unpacked.error);
    }
    auto result = ReadUnpacked(unpacked.bytes, options);
    if (!result) {
        return Failure("the LHA archive holds no tune in a format Pyxton reads");
    }
    if (result->tune) {
        result->tune->details.emplace_back("packing", "LHA " + unpacked.method);
    }
    return result;
}

} // namespace

std::optional<ReadResult> ReadKnownTune(Bytes bytes, const ReadOptions& options) {
    auto result = ReadArchive(bytes, options);
    if (!result) {
        result = ReadUnpacked(bytes, options);
    }
    if (result && result->tune) {
        Tune& tune = *result->tune;
        if (tune.frames.empty()) {
            return Failure("the " + tune.format + " file holds no music (no frames)");
        }
        // A loop point in the source's last 20 ms has no frame of its own.
        if (tune.loopFrame && *tune.loopFrame >= tune.frames.size()) {
            tune.loopFrame.reset();
        }
    }
    return result;
}

bool IsKnownTune(Bytes head) {
    if (StartsWith(head, kAySignature)) {
        return true;
    }
    if (ReadForeignKind(head)) {
        return false;
    }
    // An archive is answered for whatever it holds, as ReadArchive does.
    if (LooksLikeLhaArchive(head)) {
        return true;
    }
    const auto probes = [head](const Format& format) { return format.probe(head); };
    return std::any_of(kBySignature.begin(), kBySignature.end(), probes) ||
           std::any_of(kByStructure.begin(), kByStructure.end(), probes);
}

ReadResult ReadAyr(Bytes bytes) {
    const std::size_t count = bytes.size() / kRegisterCount;
    if (count < 2) {
        return Failure("a register stream needs at least two 14-byte frames");
    }
    Tune tune;
    tune.format = "AYR";
    tune.frames.resize(count - 1);
    for (std::size_t f = 1; f < count; ++f) {
        const auto frame = bytes.subspan(f * kRegisterCount, kRegisterCount);
        std::copy(frame.begin(), frame.end(), tune.frames[f - 1].begin());
    }
    return Success(std::move(tune));
}

ReadResult ReadTune(Bytes bytes, const ReadOptions& options) {
    if (auto known = ReadKnownTune(bytes, options)) {
        return std::move(*known);
    }
    return ReadAyr(bytes);
}

} // namespace tunes
