#include "tests/support/tune_writers.h"
#include "tunes/read_tune.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace tune_test;
using tunes::Frame;

constexpr std::size_t kFrames = 200;

struct SameTuneCase {
    const char* name;
    std::function<ByteVector(const std::vector<Frame>&)> write;
    std::string format;
    std::uint32_t clockHz;
    std::optional<std::size_t> loopFrame;
    std::string packing; // the "packing" detail, when packed
};

class SameTune : public ::testing::TestWithParam<SameTuneCase> {};

// Whatever it comes in, the tune gives the same frames. The LHA fixtures and
// the VTX stream hold this 200-frame tune.
TEST_P(SameTune, GivesTheReferenceFrames) {
    const SameTuneCase& c = GetParam();
    const auto source = ReferenceFrames(kFrames);
    const ByteVector bytes = c.write(source);
    const auto result = tunes::ReadKnownTune(bytes);
    ASSERT_TRUE(result.has_value()) << "not recognised";
    ASSERT_TRUE(result->tune.has_value()) << result->error;
    const tunes::Tune& tune = *result->tune;
    EXPECT_EQ(tune.format, c.format);
    EXPECT_EQ(tune.clockHz, c.clockHz);
    EXPECT_EQ(tune.loopFrame, c.loopFrame);
    EXPECT_EQ(tune.frames, source);
    EXPECT_THAT(tune.warnings, ::testing::IsEmpty());
    if (c.packing.empty()) {
        EXPECT_THAT(tune.details, ::testing::Not(::testing::Contains(::testing::Key("packing"))));
    } else {
        EXPECT_THAT(tune.details,
                    ::testing::Contains(std::pair<std::string, std::string>("packing", c.packing)));
    }
    // Everything else about the tune is the same, so is what ReadTune gives.
    const auto read = tunes::ReadTune(bytes);
    ASSERT_TRUE(read.tune);
    EXPECT_EQ(read.tune->frames, tune.frames);
}

ByteVector Fixture(const char* name, const std::vector<Frame>&) {
    return ReadFixture(name);
}

YmOptions Ym5Looping() {
    YmOptions o;
    o.loopFrame = 5;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SameTune,
    ::testing::Values(
        SameTuneCase{"Ym3", [](const auto& f) { return WriteYmEarly("YM3!", f); }, "YM3!", 2'000'000, {}, ""},
        SameTuneCase{"Ym3b", [](const auto& f) { return WriteYmEarly("YM3b", f, 3); }, "YM3b", 2'000'000, 3,
                     ""},
        SameTuneCase{"Ym5Interleaved", [](const auto& f) { return WriteYm(f, Ym5Looping()); }, "YM5!",
                     2'000'000, 5, ""},
        SameTuneCase{"Ym5Plain",
                     [](const auto& f) {
                         YmOptions o;
                         o.interleaved = false;
                         o.clockHz = 1'773'400;
                         return WriteYm(f, o);
                     },
                     "YM5!", 1'773'400, 0, ""},
        SameTuneCase{"Ym6WithDrumTable",
                     [](const auto& f) {
                         YmOptions o;
                         o.signature = "YM6!";
                         o.drums = {{1, 2, 3}, {}};
                         o.extra.assign(f.size(), {0x12, 0x34});
                         return WriteYm(f, o);
                     },
                     "YM6!", 2'000'000, 0, ""},
        SameTuneCase{"Ym5LhaLevel0", [](const auto& f) { return Fixture("ym5_lh5_level0.lzh", f); }, "YM5!",
                     2'000'000, 0, "LHA -lh5-"},
        SameTuneCase{"Ym5LhaLevel1", [](const auto& f) { return Fixture("ym5_lh5_level1.lzh", f); }, "YM5!",
                     2'000'000, 0, "LHA -lh5-"},
        SameTuneCase{"Ym5LhaLevel2", [](const auto& f) { return Fixture("ym5_lh5_level2.lzh", f); }, "YM5!",
                     2'000'000, 0, "LHA -lh5-"},
        SameTuneCase{"Ym5LhaStored", [](const auto& f) { return Fixture("ym5_lh0_level1.lzh", f); }, "YM5!",
                     2'000'000, 0, "LHA -lh0-"},
        // Any format may come in an archive.
        SameTuneCase{"Ym6InStoredLha",
                     [](const auto& f) {
                         YmOptions o;
                         o.signature = "YM6!";
                         return WriteLh0Archive(WriteYm(f, o));
                     },
                     "YM6!", 2'000'000, 0, "LHA -lh0-"},
        SameTuneCase{"PsgInStoredLha",
                     [](const auto& f) { return WriteLh0Archive(WritePsg(f), "TUNE.PSG"); },
                     "PSG",
                     1'773'400,
                     {},
                     "LHA -lh0-"},
        SameTuneCase{
            "VtxAy",
            [](const auto&) { return WriteVtx(PackedBody(ReadFixture("registers_lh5_level0.lzh"))); }, "VTX",
            1'773'400, 5, ""},
        SameTuneCase{"VtxYm",
                     [](const auto&) {
                         VtxOptions o;
                         o.chip = "ym";
                         o.clockHz = 2'000'000;
                         return WriteVtx(PackedBody(ReadFixture("registers_lh5_level0.lzh")), o);
                     },
                     "VTX", 2'000'000, 5, ""},
        SameTuneCase{"Psg", [](const auto& f) { return WritePsg(f); }, "PSG", 1'773'400, {}, ""},
        SameTuneCase{"Vgm171", [](const auto& f) { return WriteVgm(f); }, "VGM", 1'789'772, 5, ""},
        // A short header: fields from the data offset on read as zero.
        SameTuneCase{"Vgm151ShortHeader",
                     [](const auto& f) {
                         VgmOptions o;
                         o.version = 0x151;
                         o.dataOffset = 0x80;
                         o.loopFrame.reset();
                         return WriteVgm(f, o);
                     },
                     "VGM",
                     1'789'772,
                     {},
                     ""},
        // YM2149 with its clock-select pin low runs at half the clock given.
        SameTuneCase{"VgmYm2149HalfClock",
                     [](const auto& f) {
                         VgmOptions o;
                         o.chipType = 0x10;
                         o.chipFlags = 0x11;
                         o.ayClock = 4'000'000;
                         return WriteVgm(f, o);
                     },
                     "VGM", 2'000'000, 5, ""},
        SameTuneCase{"Vgz", [](const auto& f) { return Gzip(WriteVgm(f)); }, "VGZ", 1'789'772, 5, ""},
        SameTuneCase{"Fym", [](const auto& f) { return WriteFym(f); }, "FYM", 1'750'000, 0, ""},
        SameTuneCase{"FymStored",
                     [](const auto& f) {
                         FymOptions o;
                         o.level = 0;
                         o.clockHz = 1'773'400;
                         o.loopFrame = 150;
                         return WriteFym(f, o);
                     },
                     "FYM", 1'773'400, 150, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(YmFacts, HeaderFactsReachTheTune) {
    YmOptions o;
    o.signature = "YM6!";
    o.rate = 100;
    o.loopFrame = 7;
    o.title = " Title\tone ";
    o.author = "Someone";
    o.comment = "made here";
    const auto result = tunes::ReadKnownTune(WriteYm(ReferenceFrames(20), o));
    ASSERT_TRUE(result && result->tune);
    EXPECT_EQ(result->tune->title, "Title one");
    EXPECT_EQ(result->tune->author, "Someone");
    EXPECT_EQ(result->tune->sourceRate, 100);
    EXPECT_EQ(result->tune->loopFrame,
              std::optional<std::size_t>(4)); // 70 ms: frame 4 is the first to see it
    EXPECT_EQ(result->tune->frames.size(), 10u);
    EXPECT_THAT(result->tune->details,
                ::testing::Contains(std::pair<std::string, std::string>("comment", "made here")));
}

TEST(YmFacts, LoopFrameOutsideTheTuneIsDropped) {
    const auto result = tunes::ReadKnownTune(WriteYmEarly("YM3b", ReferenceFrames(5), 5));
    ASSERT_TRUE(result && result->tune);
    EXPECT_EQ(result->tune->loopFrame, std::nullopt);
}

// Digidrum and timer-effect bits cannot travel in 50 Hz frames: cleared, and
// the frames that used them counted once each. A drum start holds the drum's
// number in its voice's volume register, so that voice is silenced there.
TEST(YmEffects, AreClearedAndCounted) {
    const auto frames = ReferenceFrames(12);
    auto withEffects = frames;
    withEffects[4][1] |= 0x30; // timer effect (YM6: SID) on voice C
    withEffects[4][3] |= 0x10; // YM5: drum on voice A; YM6: SID on voice A
    withEffects[5][3] |= 0xE0; // YM5: drum on voice B; YM6: sync buzzer on voice B
    withEffects[6][1] |= 0x70; // YM5: timer effect on voice C; YM6: drum on voice C
    withEffects[7][8] |= 0xE0; // timer predivisor bits alone start nothing
    withEffects[7][6] |= 0xE0;
    struct Case {
        const char* signature;
        std::vector<std::pair<std::size_t, std::size_t>> silenced; // frame, volume register
    };
    for (const Case& c : {Case{"YM5!", {{4, 8}, {5, 9}}}, Case{"YM6!", {{6, 10}}}}) {
        YmOptions o;
        o.signature = c.signature;
        const auto result = tunes::ReadKnownTune(WriteYm(withEffects, o));
        ASSERT_TRUE(result && result->tune) << c.signature;
        auto expected = frames;
        for (const auto& [frame, reg] : c.silenced) {
            expected[frame][reg] = 0;
        }
        EXPECT_EQ(result->tune->frames, expected) << c.signature;
        EXPECT_THAT(result->tune->warnings,
                    ::testing::ElementsAre(::testing::StartsWith("3 frames use digidrums")))
            << c.signature;
    }
}

// YM2! is YM3! as Mad Max's replay plays it: R10 bit 7 announces a drum on
// channel C (its low bits are the drum, not a volume), and an envelope start
// always has R12 = 0 and shape 10, R11 being sent only with it.
TEST(YmEffects, Ym2FollowsTheMadMaxReplay) {
    std::vector<Frame> frames(3);
    frames[0] = {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 0x85, 0x40, 0x22, 0x0C};
    frames[1] = {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 13, 0x41, 0x23, 0xFF};
    frames[2] = {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 13, 0x42, 0x24, 0x01};
    const auto result = tunes::ReadKnownTune(WriteYmEarly("YM2!", frames));
    ASSERT_TRUE(result && result->tune);
    const std::vector<Frame> expected{{1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 0, 0x40, 0, 10},
                                      {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 13, 0x40, 0, 0xFF},
                                      {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 13, 0x42, 0, 10}};
    EXPECT_EQ(result->tune->frames, expected);
    EXPECT_EQ(result->tune->format, "YM2!");
    EXPECT_THAT(result->tune->warnings,
                ::testing::ElementsAre(::testing::StartsWith("1 frame uses digidrums")));
}

ByteVector PsgOf(std::initializer_list<std::uint8_t> body) {
    ByteVector bytes{'P', 'S', 'G', 0x1A, 0x0A, 50};
    bytes.resize(16, 0);
    bytes.insert(bytes.end(), body);
    return bytes;
}

// R0 and R13 of each frame, for hand-made streams.
std::vector<std::pair<int, int>> ToneAndEnvelope(const tunes::Tune& tune) {
    std::vector<std::pair<int, int>> out;
    for (const Frame& f : tune.frames) {
        out.emplace_back(f[0], f[13]);
    }
    return out;
}

struct StreamCase {
    const char* name;
    ByteVector bytes;
    std::vector<std::pair<int, int>> expected; // R0, R13 per frame
};

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, FramesFollowTheWrites) {
    const auto result = tunes::ReadKnownTune(GetParam().bytes);
    ASSERT_TRUE(result && result->tune) << (result ? result->error : "not recognised");
    EXPECT_EQ(ToneAndEnvelope(*result->tune), GetParam().expected);
}

ByteVector VgmOf(std::initializer_list<std::uint8_t> body) {
    VgmOptions o;
    o.loopFrame.reset();
    ByteVector bytes = WriteVgm({}, o);
    bytes.resize(0x100); // header only
    bytes.insert(bytes.end(), body);
    bytes.push_back(0x66);
    const auto size = static_cast<std::uint32_t>(bytes.size() - 4);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        bytes[0x14 + i] = 0;
    }
    return bytes;
}

constexpr int kNo = tunes::kNoEnvelopeWrite;

INSTANTIATE_TEST_SUITE_P(
    Writes, Stream,
    ::testing::Values(
        // 0xFE n ends 4 x n frames; writes to ports and other devices are
        // skipped; writes after the last frame end count only before 0xFD.
        StreamCase{"PsgRuns",
                   PsgOf({0, 1, 13, 4, 0xFF, 0xFE, 1, 0, 2, 14, 9, 0x10, 9, 0xFF, 0, 3}),
                   {{1, 4}, {1, kNo}, {1, kNo}, {1, kNo}, {1, kNo}, {2, kNo}}},
        StreamCase{
            "PsgEndMarkKeepsTheLastFrame", PsgOf({0, 1, 0xFF, 0, 3, 13, 2, 0xFD, 0, 4}), {{1, kNo}, {3, 2}}},
        // A write at 881 or 882 samples is in frame 1 (20 ms = 882 samples), at
        // 883 in frame 2; 0x7n waits n + 1, 0x8n waits n; the total of the
        // waits (1765 samples) makes ceil(2.001) = 3 frames.
        StreamCase{"VgmSampleTimes",
                   VgmOf({0xA0, 0, 1, 0x61, 0x71, 0x03, 0xA0, 0,    2, 0xA0, 13,   5,    0x70,
                          0xA0, 0, 3, 0xA0, 13,   6,    0x81, 0xA0, 0, 4,    0x61, 0x72, 0x03}),
                   {{1, kNo}, {3, 6}, {4, kNo}}},
        // 0x64 gives 0x63 a new length (441 samples: half a frame); the second
        // chip's writes (register bit 7) are left out.
        StreamCase{"VgmWaitOverrideAndSecondChip",
                   VgmOf({0x64, 0x63, 0xB9, 0x01, 0xA0, 0x80, 9, 0xA0, 0,    1,
                          0x63, 0xA0, 0,    2,    0x63, 0xA0, 0, 3,    0x63, 0x63}),
                   {{1, kNo}, {3, kNo}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VgmFacts, TagsLoopAndSecondChipReachTheTune) {
    VgmOptions o;
    o.title = "Song";
    o.author = "Writer";
    o.loopFrame = 7;
    o.secondChip = true;
    const auto result = tunes::ReadKnownTune(WriteVgm(ReferenceFrames(20), o));
    ASSERT_TRUE(result && result->tune);
    const tunes::Tune& tune = *result->tune;
    EXPECT_EQ(tune.title, "Song");
    EXPECT_EQ(tune.author, "Writer");
    EXPECT_EQ(tune.loopFrame, std::optional<std::size_t>(7));
    EXPECT_EQ(tune.sourceRate, 44100);
    EXPECT_EQ(tune.frames, ReferenceFrames(20));
    EXPECT_THAT(tune.details,
                ::testing::IsSupersetOf({std::pair<std::string, std::string>("game", "Tests"),
                                         std::pair<std::string, std::string>("system", "MSX"),
                                         std::pair<std::string, std::string>("version", "1.71")}));
    EXPECT_THAT(tune.warnings, ::testing::ElementsAre(::testing::HasSubstr("two AY chips")));
}

TEST(FymFacts, HeaderFactsReachTheTune) {
    FymOptions o;
    o.rate = 100;
    o.loopFrame = 7;
    o.clockHz = 2'000'000;
    o.title = " Title\tone ";
    o.author = "Someone";
    const auto result = tunes::ReadKnownTune(WriteFym(ReferenceFrames(20), o));
    ASSERT_TRUE(result && result->tune);
    const tunes::Tune& tune = *result->tune;
    EXPECT_EQ(tune.title, "Title one");
    EXPECT_EQ(tune.author, "Someone");
    EXPECT_EQ(tune.clockHz, 2'000'000u);
    EXPECT_EQ(tune.sourceRate, 100);
    EXPECT_EQ(tune.loopFrame, std::optional<std::size_t>(4)); // 70 ms: frame 4 is the first to see it
    EXPECT_EQ(tune.frames.size(), 10u);
    EXPECT_THAT(tune.warnings, ::testing::IsEmpty());
}

// R13 = 0xFF is "not written" in the dump as in the frames, and a loop frame
// past the end names no frame.
TEST(FymFacts, EnvelopeWritesAndLoopAsTheDumpHasThem) {
    std::vector<Frame> frames(3);
    frames[0] = {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 13, 0x40, 0x22, 0x0C};
    frames[1] = {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 13, 0x40, 0x22, 0xFF};
    frames[2] = {1, 0, 2, 0, 3, 0, 4, 0x38, 15, 14, 13, 0x40, 0x22, 0x0C};
    FymOptions o;
    o.loopFrame = 3;
    const auto result = tunes::ReadKnownTune(WriteFym(frames, o));
    ASSERT_TRUE(result && result->tune);
    EXPECT_EQ(result->tune->frames, frames);
    EXPECT_EQ(result->tune->loopFrame, std::nullopt);
}

// Only the first chip is played; what follows it is named in a warning.
TEST(FymFacts, WhatFollowsTheFirstChipIsLeftOutWithAWarning) {
    const auto frames = ReferenceFrames(12);
    FymOptions turboSound;
    turboSound.secondChip.assign(frames.rbegin(), frames.rend());
    ByteVector threeMore = FymContent(frames);
    threeMore.insert(threeMore.end(), {1, 2, 3});
    const std::pair<ByteVector, const char*> cases[] = {
        {WriteFym(frames, turboSound), "two AY chips (TurboSound); only the first one is played"},
        {Zlib(threeMore), "The 3 bytes after the register data, too few for a second chip, are left out."},
    };
    for (const auto& [bytes, warning] : cases) {
        const auto result = tunes::ReadKnownTune(bytes);
        ASSERT_TRUE(result && result->tune) << warning;
        EXPECT_EQ(result->tune->frames, frames) << warning;
        EXPECT_THAT(result->tune->warnings, ::testing::ElementsAre(::testing::HasSubstr(warning)));
    }
}

TEST(VgmFacts, LoopOffsetOffACommandFallsBackOnTheLoopLength) {
    VgmOptions o;
    o.loopFrame = 9;
    ByteVector bytes = WriteVgm(ReferenceFrames(20), o);
    bytes[0x1C] += 1; // now inside the loop frame's first write
    const auto result = tunes::ReadKnownTune(bytes);
    ASSERT_TRUE(result && result->tune);
    EXPECT_EQ(result->tune->loopFrame, std::optional<std::size_t>(9));
}

} // namespace
