// The play order: sequence, repeat, shuffle, edits while playing, seeking.

#include "player/player.h"
#include "player/playlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using player::Playlist;
using player::Repeat;
using ::testing::ElementsAre;

Playlist Listed(std::size_t n, Repeat repeat = Repeat::Off, bool shuffle = false) {
    Playlist list(7);
    for (std::size_t i = 0; i < n; ++i) {
        list.Add("/tunes/" + std::to_string(i) + ".ym");
    }
    list.SetRepeat(repeat);
    list.SetShuffle(shuffle);
    return list;
}

// Each step's answer as a row, or -1 for "nothing plays".
int Row(const std::optional<std::size_t>& row) {
    return row ? static_cast<int>(*row) : -1;
}

struct SequenceCase {
    const char* name;
    std::size_t entries;
    Repeat repeat;
    std::string steps; // s start, e end of tune, n next, p previous, c2 choose row 2
    std::vector<int> rows;
};

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, GivesTheEntryThatPlaysNext) {
    const SequenceCase& c = GetParam();
    Playlist list = Listed(c.entries, c.repeat);
    std::vector<int> rows;
    for (std::size_t at = 0; at < c.steps.size(); ++at) {
        switch (c.steps[at]) {
        case 's':
            rows.push_back(Row(list.Start()));
            break;
        case 'e':
            rows.push_back(Row(list.AfterEnd()));
            break;
        case 'n':
            rows.push_back(Row(list.Next()));
            break;
        case 'p':
            rows.push_back(Row(list.Previous()));
            break;
        case 'c':
            list.Choose(static_cast<std::size_t>(c.steps[++at] - '0'));
            rows.push_back(Row(list.Current()));
            break;
        default:
            FAIL() << "unknown step " << c.steps[at];
        }
    }
    EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sequence,
    ::testing::Values(SequenceCase{"each_once_then_nothing", 3, Repeat::Off, "seee", {0, 1, 2, -1}},
                      SequenceCase{"one_entry_loops", 1, Repeat::Off, "see", {0, 0, 0}},
                      SequenceCase{"repeat_all_wraps", 3, Repeat::All, "seeee", {0, 1, 2, 0, 1}},
                      SequenceCase{"repeat_one_stays", 3, Repeat::One, "see", {0, 0, 0}},
                      SequenceCase{"next_leaves_repeat_one", 3, Repeat::One, "snn", {0, 1, 2}},
                      SequenceCase{"next_at_the_end_without_repeat", 2, Repeat::Off, "snn", {0, 1, -1}},
                      SequenceCase{
                          "next_at_the_end_wraps_under_repeat_all", 2, Repeat::All, "snn", {0, 1, 0}},
                      SequenceCase{"previous_at_the_start_replays_it", 3, Repeat::Off, "sp", {0, 0}},
                      SequenceCase{"previous_wraps_under_repeat_all", 3, Repeat::All, "sp", {0, 2}},
                      SequenceCase{"chosen_entry_goes_on_from_there", 4, Repeat::Off, "c2ee", {2, 3, -1}},
                      SequenceCase{"empty_list", 0, Repeat::All, "sen", {-1, -1, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shuffle, EveryEntryPlaysOncePerPassAndNoPassOpensWithTheLastOnesTune) {
    constexpr std::size_t n = 6;
    Playlist list = Listed(n, Repeat::All, true);
    std::vector<std::size_t> played{*list.Start()};
    for (std::size_t i = 1; i < n * 20; ++i) {
        played.push_back(*list.AfterEnd());
    }
    std::set<std::vector<std::size_t>> orders;
    for (std::size_t pass = 0; pass < 20; ++pass) {
        const std::vector<std::size_t> one(played.begin() + static_cast<long>(pass * n),
                                           played.begin() + static_cast<long>((pass + 1) * n));
        EXPECT_EQ(std::set<std::size_t>(one.begin(), one.end()).size(), n) << "pass " << pass;
        orders.insert(one);
        if (pass > 0) {
            EXPECT_NE(played[pass * n], played[pass * n - 1]) << "pass " << pass;
        }
    }
    EXPECT_GT(orders.size(), 1U) << "every pass drew the same order";
}

TEST(Shuffle, TurnedOnWhilePlayingKeepsTheTuneAndPlaysTheRestOnce) {
    Playlist list = Listed(5);
    list.Start();
    list.Next(); // row 1 plays
    list.SetShuffle(true);
    EXPECT_EQ(Row(list.Current()), 1);
    std::set<std::size_t> rest;
    for (int i = 0; i < 4; ++i) {
        rest.insert(*list.AfterEnd());
    }
    EXPECT_EQ(rest, (std::set<std::size_t>{0, 2, 3, 4}));
    EXPECT_EQ(Row(list.AfterEnd()), -1);
    list.SetShuffle(false);
    EXPECT_THAT(list.PlayOrder(), ElementsAre(0, 1, 2, 3, 4));
}

TEST(Shuffle, AddedEntriesStillPlayInThisPass) {
    Playlist list = Listed(3, Repeat::Off, true);
    list.Start();
    list.Add("/tunes/late.ym");
    std::set<std::size_t> played{*list.Current()};
    for (int i = 0; i < 3; ++i) {
        played.insert(*list.AfterEnd());
    }
    EXPECT_EQ(played, (std::set<std::size_t>{0, 1, 2, 3}));
}

struct EditCase {
    const char* name;
    std::vector<std::size_t> remove;
    std::vector<std::size_t> moveRows;
    std::size_t moveBefore;
    std::vector<std::string> listed; // file stems after the edit
    int current;                     // row of the tune playing after the edit
    int next;                        // what AfterEnd then gives
};

class Edit : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edit, KeepsTheTunePlayingAndWhatFollowsIt) {
    const EditCase& c = GetParam();
    Playlist list = Listed(5);
    list.Choose(2);
    if (!c.remove.empty()) {
        list.Remove(c.remove);
    } else {
        list.Move(c.moveRows, c.moveBefore);
    }
    std::vector<std::string> listed;
    for (const auto& e : list.Entries()) {
        listed.push_back(e.path.substr(std::string("/tunes/").size(), e.path.size() - 10));
    }
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(Row(list.Current()), c.current);
    EXPECT_EQ(Row(list.AfterEnd()), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Edit,
    ::testing::Values(EditCase{"remove_before", {0, 1}, {}, 0, {"2", "3", "4"}, 0, 1},
                      EditCase{"remove_the_playing_one", {2}, {}, 0, {"0", "1", "3", "4"}, -1, 2},
                      EditCase{"remove_the_rest", {3, 4, 99, 3}, {}, 0, {"0", "1", "2"}, 2, -1},
                      EditCase{"move_it_to_the_top", {}, {2}, 0, {"2", "0", "1", "3", "4"}, 0, 1},
                      EditCase{"move_two_to_the_end", {}, {0, 3}, 5, {"1", "2", "4", "0", "3"}, 1, 2},
                      EditCase{"move_others_around_it", {}, {4, 0}, 2, {"1", "4", "0", "2", "3"}, 3, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Songs, AFileOfSeveralSongsBecomesAnEntryForEach) {
    Playlist list = Listed(2);
    list.Start();
    player::EntryFacts facts;
    facts.songCount = 3;
    list.SetFacts(list.Entries()[0].id, facts);
    std::vector<std::pair<std::string, std::size_t>> listed;
    for (const auto& e : list.Entries()) {
        listed.emplace_back(e.path, e.song);
    }
    EXPECT_THAT(listed, ElementsAre(std::pair<std::string, std::size_t>{"/tunes/0.ym", 1},
                                    std::pair<std::string, std::size_t>{"/tunes/0.ym", 2},
                                    std::pair<std::string, std::size_t>{"/tunes/0.ym", 3},
                                    std::pair<std::string, std::size_t>{"/tunes/1.ym", 1}));
    EXPECT_EQ(Row(list.AfterEnd()), 1) << "song 2 follows song 1";
    // Facts arriving again add nothing more.
    list.SetFacts(list.Entries()[0].id, facts);
    EXPECT_EQ(list.Size(), 4U);
}

TEST(Songs, AnEntryNamingItsSongStaysOne) {
    Playlist list(1);
    list.Add("/tunes/many.ay", 2, false);
    player::EntryFacts facts;
    facts.songCount = 5;
    list.SetFacts(list.Entries()[0].id, facts);
    EXPECT_EQ(list.Size(), 1U);
}

struct LoadedCase {
    const char* name;
    player::TuneFacts loaded;
    std::size_t frames;
};

class EntryFactsOf : public ::testing::TestWithParam<LoadedCase> {};

TEST_P(EntryFactsOf, CarriesWhatTheLoadedTuneTells) {
    const LoadedCase& c = GetParam();
    const player::EntryFacts facts = player::EntryFactsOf(c.loaded);
    EXPECT_TRUE(facts.playable);
    EXPECT_EQ(facts.problem, "");
    EXPECT_EQ(facts.title, c.loaded.title);
    EXPECT_EQ(facts.author, c.loaded.author);
    EXPECT_EQ(facts.format, c.loaded.format);
    EXPECT_EQ(facts.frames, c.frames);
    EXPECT_EQ(facts.songCount, c.loaded.songCount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFactsOf,
    ::testing::Values(LoadedCase{"module", {"Tune", "Someone", "PT3", 1500, 20, 1, 1}, 1500},
                      LoadedCase{"register_stream", {"", "", "", 99, 1, 1, 1}, 99},
                      LoadedCase{"several_songs", {"Song", "", "AY", 700, 1, 4, 2}, 700},
                      LoadedCase{"nothing_to_send", {"", "", "", -1, 1, 1, 1}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct SeekCase {
    double fraction;
    std::int64_t frames;
    std::int64_t frame;
};

class SeekFrame : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekFrame, IsTheFractionOfTheFramesInsideTheTune) {
    EXPECT_EQ(player::SeekFrame(GetParam().fraction, GetParam().frames), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeekFrame,
                         ::testing::Values(SeekCase{0.0, 1000, 0}, SeekCase{0.5, 1000, 500},
                                           SeekCase{0.9999, 1000, 999}, SeekCase{1.0, 1000, 999},
                                           SeekCase{1.7, 1000, 999}, SeekCase{-0.2, 1000, 0},
                                           SeekCase{0.5, 0, 0}, SeekCase{0.3333, 3, 0}));

TEST(SeekBy, FiveSecondsEitherWayStayInsideTheTune) {
    EXPECT_EQ(player::SeekBy(1000, 250, 3000), 1250);
    EXPECT_EQ(player::SeekBy(100, -250, 3000), 0);
    EXPECT_EQ(player::SeekBy(2900, 250, 3000), 2999);
}

TEST(MinutesSeconds, CountsWholeSeconds) {
    EXPECT_EQ(player::MinutesSeconds(0), "0:00");
    EXPECT_EQ(player::MinutesSeconds(49), "0:00");
    EXPECT_EQ(player::MinutesSeconds(50 * 65), "1:05");
    EXPECT_EQ(player::MinutesSeconds(50 * 3600 * 2), "120:00");
    EXPECT_EQ(player::MinutesSeconds(-5), "0:00");
}

} // namespace
