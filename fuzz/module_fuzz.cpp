// Every tracker module reader on the same bytes, each on its own rather than
// behind the readers before it in the table, so each sees every input: any
// bytes give nothing, a tune or an error, never a tune and an error, and a
// tune keeps the frame limit, the register widths and a loop frame inside it.

#include "tunes/modules/asc_reader.h"
#include "tunes/modules/psc_reader.h"
#include "tunes/modules/pt2_reader.h"
#include "tunes/modules/pt3_reader.h"
#include "tunes/modules/sqt_reader.h"
#include "tunes/modules/stc_reader.h"
#include "tunes/modules/stp_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using Reader = std::optional<tunes::ReadResult> (*)(tunes::Bytes);

constexpr std::array<Reader, 7> kModuleReaders{
    tunes::ReadPt2, tunes::ReadPt3, tunes::ReadStc, tunes::ReadStp,
    tunes::ReadAsc, tunes::ReadSqt, tunes::ReadPsc,
};

void Check(const tunes::ReadResult& result) {
    if (result.tune.has_value() == !result.error.empty()) {
        std::abort();
    }
    if (!result.tune) {
        return;
    }
    const tunes::Tune& tune = *result.tune;
    if (tune.frames.size() > tunes::kMaxFrames) {
        std::abort();
    }
    for (const tunes::Frame& frame : tune.frames) {
        tunes::Frame masked = frame;
        tunes::MaskToRegisterWidths(masked);
        if (masked != frame) {
            std::abort();
        }
    }
    if (tune.loopFrame && *tune.loopFrame > tune.frames.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tunes::Bytes bytes(data, size);
    for (const Reader reader : kModuleReaders) {
        if (const auto result = reader(bytes)) {
            Check(*result);
        }
    }
    return 0;
}
