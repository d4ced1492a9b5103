#include "chip/note_name.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct NoteCase {
    std::uint32_t period;
    std::uint32_t clockHz;
    bool named;
    int midi;
    int cents;
    const char* text;
};

void PrintTo(const NoteCase& c, std::ostream* out) {
    *out << "period " << c.period << " at " << c.clockHz << " Hz";
}

class NoteNames : public ::testing::TestWithParam<NoteCase> {};

// Expected values from f = clock / (16 x period) and the equal-tempered
// scale: note = 69 + 12 log2(f / 440), cents = 100 x the rest.
TEST_P(NoteNames, NameTheNearestNoteAndTheCentsWhenFarOff) {
    const NoteCase& c = GetParam();
    const chip::Note note = chip::NameTone(c.period, c.clockHz);
    EXPECT_EQ(note.named, c.named);
    if (c.named) {
        EXPECT_EQ(note.midi, c.midi);
        EXPECT_EQ(note.cents, c.cents);
    }
    EXPECT_EQ(note.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Periods, NoteNames,
                         ::testing::Values(
                             // 440.14 Hz on an Atari ST's clock: A4, 0.55 cents sharp.
                             NoteCase{284, 2'000'000, true, 69, 1, "A4"},
                             // 277.09 Hz: C#4, 0.55 cents flat.
                             NoteCase{400, 1'773'400, true, 61, -1, "C#4"},
                             // 438.09 Hz: 7.5 cents flat, close enough to go without cents.
                             NoteCase{253, 1'773'400, true, 69, -8, "A4"},
                             // 110.84 Hz: 13 cents sharp of A2.
                             NoteCase{1000, 1'773'400, true, 45, 13, "A2 +13"},
                             // The longest period: 27.07 Hz, 27.5 cents flat of A0.
                             NoteCase{4095, 1'773'400, true, 21, -28, "A0 -28"},
                             // Only the low 12 bits are the period.
                             NoteCase{0xF000 | 4095, 1'773'400, true, 21, -28, "A0 -28"},
                             // 11.08 kHz: still a note, F9.
                             NoteCase{10, 1'773'400, true, 125, -14, "F9 -14"},
                             // Period 0 plays as 1: 110.8 kHz, far above any note.
                             NoteCase{0, 1'773'400, false, 0, 0, "-"},
                             NoteCase{1, 1'773'400, false, 0, 0, "-"},
                             // 15.26 Hz on a slow clock: below C0.
                             NoteCase{4095, 1'000'000, false, 0, 0, "-"},
                             // No clock, no pitch.
                             NoteCase{400, 0, false, 0, 0, "-"}));

} // namespace
