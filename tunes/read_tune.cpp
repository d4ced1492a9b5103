#include "tunes/read_tune.h"

#include "tunes/lha.h"
#include "tunes/psg_reader.h"
#include "tunes/pt3_reader.h"
#include "tunes/vgm_reader.h"
#include "tunes/vtx_reader.h"
#include "tunes/ym_reader.h"

#include <algorithm>

namespace tunes {

namespace {

// The formats that stand on their own; an archive holds one of them.
std::optional<ReadResult> ReadUnpacked(Bytes bytes) {
    for (auto* reader : {ReadVgm, ReadYm, ReadPsg, ReadVtx, ReadPt3}) {
        if (auto result = reader(bytes)) {
            return result;
        }
    }
    return std::nullopt;
}

std::optional<ReadResult> ReadArchive(Bytes bytes) {
    if (!LooksLikeLhaArchive(bytes)) {
        return std::nullopt;
    }
    Unpacked unpacked = UnpackLhaArchive(bytes);
    if (!unpacked.error.empty()) {
        return ReadResult{std::nullopt, unpacked.error};
    }
    auto result = ReadUnpacked(unpacked.bytes);
    if (!result) {
        return ReadResult{std::nullopt, "the LHA archive holds no tune in a format Pyxton reads"};
    }
    if (result->tune) {
        result->tune->details.emplace_back("packing", "LHA " + unpacked.method);
    }
    return result;
}

} // namespace

std::optional<ReadResult> ReadKnownTune(Bytes bytes, const ReadOptions& /*options*/) {
    auto result = ReadArchive(bytes);
    if (!result) {
        result = ReadUnpacked(bytes);
    }
    if (result && result->tune) {
        Tune& tune = *result->tune;
        if (tune.frames.empty()) {
            return ReadResult{std::nullopt, "the " + tune.format + " file holds no music (no frames)"};
        }
        // A loop point in the source's last 20 ms has no frame of its own.
        if (tune.loopFrame && *tune.loopFrame >= tune.frames.size()) {
            tune.loopFrame.reset();
        }
    }
    return result;
}

ReadResult ReadAyr(Bytes bytes) {
    ReadResult result;
    const std::size_t count = bytes.size() / kRegisterCount;
    if (count < 2) {
        result.error = "a register stream needs at least two 14-byte frames";
        return result;
    }
    Tune tune;
    tune.format = "AYR";
    tune.frames.resize(count - 1);
    for (std::size_t f = 1; f < count; ++f) {
        const auto frame = bytes.subspan(f * kRegisterCount, kRegisterCount);
        std::copy(frame.begin(), frame.end(), tune.frames[f - 1].begin());
    }
    result.tune = std::move(tune);
    return result;
}

ReadResult ReadTune(Bytes bytes, const ReadOptions& options) {
    if (auto known = ReadKnownTune(bytes, options)) {
        return std::move(*known);
    }
    return ReadAyr(bytes);
}

} // namespace tunes
