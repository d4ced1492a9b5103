#include "chip/note_name.h"

#include "ay/registers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace chip {
namespace {

constexpr std::array<const char*, 12> kNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr int kFirstNamed = 12; // C0
constexpr int kLastNamed = 131; // B9

} // namespace

Note NameTone(std::uint32_t period, std::uint32_t clockHz) {
    Note note;
    note.text.assign(1, '-');
    if (clockHz == 0) {
        return note;
    }
    const std::uint32_t counted = std::max<std::uint32_t>(period & ay::kMaxTonePeriod, 1);
    const double hz = static_cast<double>(clockHz) / (16.0 * counted);
    const double pitch = 69.0 + 12.0 * std::log2(hz / 440.0);
    const long nearest = std::lround(pitch);
    if (nearest < kFirstNamed || nearest > kLastNamed) {
        return note;
    }
    note.named = true;
    note.midi = static_cast<int>(nearest);
    note.cents = static_cast<int>(std::lround((pitch - static_cast<double>(nearest)) * 100.0));
    note.text =
        std::string(kNames[static_cast<std::size_t>(note.midi % 12)]) + std::to_string(note.midi / 12 - 1);
    if (std::abs(note.cents) > kCentsShown) {
        note.text += (note.cents > 0 ? " +" : " -") + std::to_string(std::abs(note.cents));
    }
    return note;
}

} // namespace chip
