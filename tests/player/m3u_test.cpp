// Playlists in .m3u/.m3u8 text: read with relative paths and bad lines,
// written relative where the files are below the playlist.

#include "player/m3u.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using player::M3uEntry;

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<M3uEntry> entries;
    std::vector<std::string> problems;
};

class ParseM3u : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseM3u, GivesThePathsAndSaysWhichLinesNameNoFile) {
    const ParseCase& c = GetParam();
    const player::M3uRead read = player::ParseM3u(c.text, "/music/lists");
    EXPECT_EQ(read.entries, c.entries);
    EXPECT_EQ(read.problems, c.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseM3u,
    ::testing::Values(
        ParseCase{"plain_relative_and_absolute",
                  "a.ym\nsub/b.pt3\n../up/c.vgm\n/abs/d.psg\n",
                  {{"/music/lists/a.ym", 1, true},
                   {"/music/lists/sub/b.pt3", 1, true},
                   {"/music/up/c.vgm", 1, true},
                   {"/abs/d.psg", 1, true}},
                  {}},
        ParseCase{"extended_with_bom_crlf_and_blanks",
                  "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Someone - Song\r\n\r\n  a.ym  \r\n# a note\r\nb.ym",
                  {{"/music/lists/a.ym", 1, true}, {"/music/lists/b.ym", 1, true}},
                  {}},
        ParseCase{"song_numbers",
                  "#PYXTON-SONG:3\nmany.ay\nmany.ay\n#PYXTON-SONG:0\n#PYXTON-SONG:x2\none.ay\n",
                  {{"/music/lists/many.ay", 3, false},
                   {"/music/lists/many.ay", 1, true},
                   {"/music/lists/one.ay", 1, true}},
                  {"line 4: not a song number: 0", "line 5: not a song number: x2"}},
        ParseCase{"addresses",
                  "file:///abs/My%20Tune.ym\nfile://localhost/abs/x.ym\nhttp://example.org/a.ym\nfile://host/"
                  "a.ym\n",
                  {{"/abs/My Tune.ym", 1, true}, {"/abs/x.ym", 1, true}},
                  {"line 3: not a local file: http://example.org/a.ym",
                   "line 4: not a local file: file://host/a.ym"}},
        ParseCase{"nothing", "", {}, {}},
        ParseCase{"binary_noise_is_paths_not_a_crash",
                  std::string("\0\xFF\n\n", 4),
                  {{"/music/lists/" + std::string("\0\xFF", 2), 1, true}},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

player::PlaylistEntry Entry(const std::string& path, std::size_t song = 1, bool allSongs = true) {
    player::PlaylistEntry entry;
    entry.path = path;
    entry.song = song;
    entry.allSongs = allSongs;
    return entry;
}

TEST(WriteM3u, PathsBelowTheFolderAreRelativeOthersAbsolute) {
    player::PlaylistEntry titled = Entry("/music/lists/sub/b.ym");
    titled.facts = player::EntryFacts{true, "", "Song", "Someone", "YM5!", 50 * 61, 1};
    const std::vector<player::PlaylistEntry> entries{
        Entry("/music/lists/a.ayr"),    titled,
        Entry("/music/other/c.vgm"),    Entry("/music/lists/many.ay", 2, false),
        Entry("/music/lists/#hash.ym"), Entry("/music/lists/bad\nname.ym")};
    EXPECT_EQ(player::WriteM3u(entries, "/music/lists"), "#EXTM3U\n"
                                                         "#EXTINF:-1,a.ayr\n"
                                                         "a.ayr\n"
                                                         "#EXTINF:61,Someone - Song\n"
                                                         "sub/b.ym\n"
                                                         "#EXTINF:-1,c.vgm\n"
                                                         "/music/other/c.vgm\n"
                                                         "#EXTINF:-1,many.ay\n"
                                                         "#PYXTON-SONG:2\n"
                                                         "many.ay\n"
                                                         "#EXTINF:-1,#hash.ym\n"
                                                         "./#hash.ym\n");
}

TEST(WriteM3u, ReadsBackAsWritten) {
    const std::vector<player::PlaylistEntry> entries{Entry("/m/l/a.ym"), Entry("/m/x/b.ym"),
                                                     Entry("/m/l/c.ay", 1, false),
                                                     Entry("/m/l/c.ay", 2, false), Entry("/m/l/#d.ym")};
    const player::M3uRead read = player::ParseM3u(player::WriteM3u(entries, "/m/l"), "/m/l");
    std::vector<M3uEntry> expected;
    for (const auto& e : entries) {
        expected.push_back({e.path, e.song, e.allSongs});
    }
    EXPECT_EQ(read.entries, expected);
    EXPECT_TRUE(read.problems.empty());
}

} // namespace
