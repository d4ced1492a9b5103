// Telling tunes from other files in a folder, and what names expand to.

#include "player/tune_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tune_writers.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;
using tune_test::ByteVector;

ByteVector Ym(std::size_t frames, const std::string& title = "Reference") {
    tune_test::YmOptions o;
    o.title = title;
    return tune_test::WriteYm(tune_test::ReferenceFrames(frames), o);
}

struct SniffCase {
    const char* name;
    std::string fileName;
    std::function<ByteVector()> bytes;
    bool tune;
};

class IsTuneFile : public ::testing::TestWithParam<SniffCase> {};

TEST_P(IsTuneFile, ByContentOrAnAyrName) {
    const TempDir dir;
    const std::string path = dir.Write(GetParam().fileName, GetParam().bytes());
    EXPECT_EQ(player::IsTuneFile(path), GetParam().tune);
}

ByteVector Text(const std::string& text) {
    return {text.begin(), text.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsTuneFile,
    ::testing::Values(
        SniffCase{"ym", "song.dat", [] { return Ym(40); }, true},
        SniffCase{"ym_larger_than_the_sniff", "long.ym", [] { return Ym(3000); }, true},
        SniffCase{"psg", "x", [] { return tune_test::WritePsg(tune_test::ReferenceFrames(20)); }, true},
        SniffCase{"vgz", "x.vgz",
                  [] { return tune_test::Gzip(tune_test::WriteVgm(tune_test::ReferenceFrames(20))); }, true},
        SniffCase{"fym", "x.fym", [] { return tune_test::WriteFym(tune_test::ReferenceFrames(20)); }, true},
        // Stored, it is larger than the sniff: its header alone decides.
        SniffCase{"fym_larger_than_the_sniff", "long.fym",
                  [] {
                      tune_test::FymOptions o;
                      o.level = 0;
                      return tune_test::WriteFym(tune_test::ReferenceFrames(3000), o);
                  },
                  true},
        SniffCase{"zlib_packed_notes", "notes.z",
                  [] { return tune_test::Zlib(Text(std::string(300, '-') + "\nTunes by me.\n")); }, false},
        SniffCase{"notes", "readme.txt", [] { return Text("Tunes by me, 1987.\nHave fun!\n"); }, false},
        SniffCase{
            "picture", "cover.png",
            [] { return ByteVector{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'}; },
            false},
        SniffCase{"text_named_ym", "notes.ym", [] { return Text("not a tune at all, just words"); }, false},
        SniffCase{"register_stream_by_name", "raw.AYR", [] { return Text("any bytes at all"); }, true},
        SniffCase{"empty", "empty", [] { return ByteVector{}; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Expand, AFolderGivesItsTunesInNameOrderAndSkipsTheRest) {
    const TempDir dir;
    std::filesystem::create_directories(dir.Root() / "b" / "inner");
    std::filesystem::create_directories(dir.Root() / "a");
    dir.Write("b/2.ym", Ym(10));
    dir.Write("b/inner/1.ym", Ym(10));
    dir.Write("b/10.psg", tune_test::WritePsg(tune_test::ReferenceFrames(10)));
    dir.Write("a/z.ayr", std::string(28, '\x01'));
    dir.Write("a/info.txt", std::string("hello"));
    dir.Write("top.ym", Ym(10));
    const player::Expansion got = player::Expand({dir.Root().string()});
    std::vector<std::string> names;
    for (const auto& e : got.entries) {
        names.push_back(std::filesystem::relative(e.path, dir.Root()).string());
        EXPECT_TRUE(e.allSongs);
    }
    EXPECT_THAT(names, ::testing::ElementsAre("a/z.ayr", "b/10.psg", "b/2.ym", "b/inner/1.ym", "top.ym"));
    EXPECT_TRUE(got.problems.empty());
}

TEST(Expand, NamesFilesFoldersAndPlaylistsReportingWhatCannotBeListedOnce) {
    const TempDir dir;
    std::filesystem::create_directories(dir.Root() / "empty");
    std::filesystem::create_directories(dir.Root() / "lists");
    const std::string a = dir.Write("a.txt", std::string("named directly, so listed"));
    const std::string b = dir.Write("b.ym", Ym(5));
    dir.Write("lists/set.m3u8",
              std::string("#EXTM3U\n../b.ym\ngone.ym\nhttp://x/y.ym\n#PYXTON-SONG:2\n../b.ym\n"));
    const player::Expansion got = player::Expand(
        {a, dir.Path("missing.ym"), dir.Path("empty"), dir.Path("lists/set.m3u8")}, std::size_t{3});
    ASSERT_EQ(got.entries.size(), 3U);
    EXPECT_EQ(got.entries[0], (player::M3uEntry{a, 3, false})) << "--song applies to files named directly";
    EXPECT_EQ(got.entries[1], (player::M3uEntry{b, 1, true}));
    EXPECT_EQ(got.entries[2], (player::M3uEntry{b, 2, false}));
    EXPECT_THAT(got.problems, ::testing::ElementsAre(
                                  dir.Path("missing.ym") + ": No such file or directory",
                                  dir.Path("empty") + ": no tunes in this folder",
                                  dir.Path("lists/set.m3u8") + ": line 4: not a local file: http://x/y.ym",
                                  dir.Path("lists/gone.ym") + ": No such file or directory"));
}

TEST(Examine, ReadsTheWholeTuneForItsFacts) {
    const TempDir dir;
    const player::EntryFacts ym = player::Examine(dir.Write("t.ym", Ym(321, "Our Title")));
    EXPECT_TRUE(ym.playable);
    EXPECT_EQ(ym.title, "Our Title");
    EXPECT_EQ(ym.author, "Pyxton tests");
    EXPECT_EQ(ym.format, "YM5!");
    EXPECT_EQ(ym.frames, 321U);

    const player::EntryFacts ayr = player::Examine(dir.Write("r.ayr", std::string(14 * 4 + 3, '\x02')));
    EXPECT_TRUE(ayr.playable);
    EXPECT_EQ(ayr.format, "");
    EXPECT_EQ(ayr.frames, 3U);

    ByteVector cut = Ym(50);
    cut.resize(cut.size() / 2);
    const player::EntryFacts broken = player::Examine(dir.Write("cut.ym", cut));
    EXPECT_FALSE(broken.playable);
    EXPECT_FALSE(broken.problem.empty());
    EXPECT_FALSE(player::Examine(dir.Path("none.ym")).playable);
}

} // namespace
