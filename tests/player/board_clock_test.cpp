#include "player/board_clock.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

struct ParseCase {
    const char* text;
    std::optional<std::uint32_t> hz;
};

class BoardClockParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BoardClockParse, TakesWholeHzFromOneToFourMegahertzAsPeopleWriteThem) {
    EXPECT_EQ(player::ParseBoardClock(GetParam().text), GetParam().hz);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BoardClockParse,
    ::testing::Values(ParseCase{"1773400", 1'773'400}, ParseCase{"1,773,400 Hz", 1'773'400},
                      ParseCase{" 2 000 000 hz ", 2'000'000}, ParseCase{"1'777'778", 1'777'778},
                      ParseCase{"1.000.000", 1'000'000}, ParseCase{"4000000Hz", 4'000'000},
                      ParseCase{"999999", std::nullopt}, ParseCase{"4000001", std::nullopt},
                      ParseCase{"99999999999999999999", std::nullopt}, ParseCase{"1.7734", std::nullopt},
                      ParseCase{"", std::nullopt}, ParseCase{"Hz", std::nullopt},
                      ParseCase{"2,,000,000", std::nullopt}, ParseCase{",2000000", std::nullopt},
                      ParseCase{"2000000,", std::nullopt}, ParseCase{"-2000000", std::nullopt},
                      ParseCase{"2 MHz", std::nullopt}));

TEST(BoardClockText, GroupsThousandsAndNamesTheUnitAndReadsBack) {
    EXPECT_EQ(player::BoardClockText(1'773'400), "1,773,400 Hz");
    EXPECT_EQ(player::BoardClockText(1'000'000), "1,000,000 Hz");
    for (const auto& preset : player::kBoardClockPresets) {
        EXPECT_EQ(player::ParseBoardClock(player::BoardClockText(preset.hz)), preset.hz) << preset.machine;
    }
}

} // namespace
