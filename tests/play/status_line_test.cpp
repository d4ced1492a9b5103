#include "apps/pyxton-play/status_line.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct LineCase {
    const char* name;
    std::string title;
    std::int32_t streamPos;
    std::int32_t streamSize;
    int percent;
    std::string expected;
};

class StatusLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(StatusLineCases, ShowsTitleElapsedLengthAndPercent) {
    const LineCase& c = GetParam();
    EXPECT_EQ(pyxton_play::StatusLine(c.title, c.streamPos, c.streamSize, c.percent), c.expected);
}

// 3001 frames of 14 bytes: frame 0 is never sent, so the tune lasts 3000
// frames, one minute.
constexpr std::int32_t kMinute = 3001 * 14;

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLineCases,
    ::testing::Values(LineCase{"not_started", "tune", 0, kMinute, 0, "tune  00:00 / 01:00  0%"},
                      LineCase{"first_frame_is_time_zero", "tune", 14, kMinute, 0, "tune  00:00 / 01:00  0%"},
                      LineCase{"half_way", "tune", 1501 * 14, kMinute, 50, "tune  00:30 / 01:00  50%"},
                      LineCase{"last_frame", "tune", 3000 * 14, kMinute, 100, "tune  00:59 / 01:00  100%"},
                      LineCase{"over_an_hour", "long", 14, 200001 * 14, 0, "long  00:00 / 66:40  0%"},
                      // 47 ASCII bytes, then a two-byte character across the cut.
                      LineCase{"long_title_cut_between_characters",
                               std::string(47, 'a') + "\xC3\xA9" + "tail", 14, kMinute, 0,
                               std::string(47, 'a') + "...  00:00 / 01:00  0%"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct ListLineCase {
    const char* name;
    std::size_t entry;
    std::size_t entries;
    bool stopped;
    std::string expected;
};

class ListStatusLineCases : public ::testing::TestWithParam<ListLineCase> {};

TEST_P(ListStatusLineCases, NamesTheEntryOnlyInALongerList) {
    const ListLineCase& c = GetParam();
    EXPECT_EQ(pyxton_play::ListStatusLine(c.entry, c.entries, c.stopped, "tune", 1501 * 14, kMinute, 50),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListStatusLineCases,
    ::testing::Values(ListLineCase{"one_entry", 1, 1, false, "tune  00:30 / 01:00  50%"},
                      ListLineCase{"second_of_twelve", 2, 12, false, "2/12  tune  00:30 / 01:00  50%"},
                      ListLineCase{"stopped", 3, 3, true, "3/3  tune  00:30 / 01:00  50%  stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
