#include "tests/support/tune_writers.h"
#include "tunes/packing/gzip.h"
#include "tunes/read_tune.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace tune_test;
using tunes::Frame;

// What a file cut short may give besides an error.
enum class Cut {
    ErrorOnly,   // every cut that keeps the signature is an error
    WholeFrames, // a stream format: whole frames from the start, or an error
};

struct CutCase {
    const char* name;
    std::function<ByteVector()> write;
    Cut rule;
};

class CutFile : public ::testing::TestWithParam<CutCase> {};

// A file cut at any offset gives an error with no tune (or, for a stream
// format, the frames before the cut), or is not recognised at all when too
// little is left to tell; never a crash, a hang or a partial frame.
TEST_P(CutFile, AtEveryOffset) {
    const CutCase& c = GetParam();
    const ByteVector whole = c.write();
    const auto full = tunes::ReadKnownTune(whole);
    ASSERT_TRUE(full && full->tune) << (full ? full->error : "not recognised");
    const std::vector<Frame>& fullFrames = full->tune->frames;
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const auto result = tunes::ReadKnownTune(tunes::Bytes(whole.data(), size));
        if (!result) {
            continue;
        }
        if (!result->tune) {
            EXPECT_FALSE(result->error.empty()) << "cut at " << size;
            continue;
        }
        EXPECT_TRUE(result->error.empty());
        const std::vector<Frame>& frames = result->tune->frames;
        if (c.rule == Cut::WholeFrames || frames.size() == fullFrames.size()) {
            ASSERT_LE(frames.size(), fullFrames.size()) << "cut at " << size;
            EXPECT_TRUE(std::equal(frames.begin(), frames.end(), fullFrames.begin())) << "cut at " << size;
        } else {
            ADD_FAILURE() << "cut at " << size << " gives a tune of " << frames.size() << " frames";
        }
    }
}

std::vector<Frame> Short() {
    return ReferenceFrames(24);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutFile,
    ::testing::Values(CutCase{"Ym5", [] { return WriteYm(Short()); }, Cut::ErrorOnly},
                      CutCase{"Ym6Drums",
                              [] {
                                  YmOptions o;
                                  o.signature = "YM6!";
                                  o.drums = {{1, 2, 3, 4}};
                                  return WriteYm(Short(), o);
                              },
                              Cut::ErrorOnly},
                      CutCase{"Vgm", [] { return WriteVgm(Short()); }, Cut::ErrorOnly},
                      CutCase{"Vgz", [] { return Gzip(WriteVgm(Short())); }, Cut::ErrorOnly},
                      CutCase{"Vtx",
                              [] { return WriteVtx(PackedBody(ReadFixture("registers_lh5_level0.lzh"))); },
                              Cut::ErrorOnly},
                      CutCase{"LhaLevel0", [] { return ReadFixture("ym5_lh5_level0.lzh"); }, Cut::ErrorOnly},
                      CutCase{"LhaLevel1", [] { return ReadFixture("ym5_lh5_level1.lzh"); }, Cut::ErrorOnly},
                      CutCase{"LhaLevel2", [] { return ReadFixture("ym5_lh5_level2.lzh"); }, Cut::ErrorOnly},
                      CutCase{"LhaStored", [] { return ReadFixture("ym5_lh0_level1.lzh"); }, Cut::ErrorOnly},
                      CutCase{"LhaInCode", [] { return WriteLh0Archive(WriteYm(Short())); }, Cut::ErrorOnly},
                      CutCase{"Psg", [] { return WritePsg(Short()); }, Cut::WholeFrames},
                      CutCase{"Fym", [] { return WriteFym(Short()); }, Cut::ErrorOnly},
                      CutCase{"FymStored",
                              [] {
                                  FymOptions o;
                                  o.level = 0;
                                  return WriteFym(Short(), o);
                              },
                              Cut::ErrorOnly}),
    [](const auto& info) { return std::string(info.param.name); });

void Put32Le(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void Put32Be(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
    }
}

// A level-0/1 LHA header whose checksum is made to match again after an edit.
void FixLhaChecksum(ByteVector& archive) {
    unsigned sum = 0;
    for (std::size_t i = 2; i < archive[0] + 2u; ++i) {
        sum += archive[i];
    }
    archive[1] = static_cast<std::uint8_t>(sum);
}

// One fixed-Huffman deflate block after `out` (a wrapper's header): the
// literals, then copies of 258 bytes at distance 1 (the last literal again)
// until more than `size` bytes come out; a few hundred KiB that unpack to
// anything. The wrapper's trailer is never reached.
ByteVector DeflateBomb(ByteVector out, const ByteVector& literals, std::size_t size) {
    unsigned bits = 0;
    int used = 0;
    auto put = [&](unsigned value, int count) { // least significant bit first
        for (int i = 0; i < count; ++i) {
            bits |= ((value >> i) & 1u) << used;
            if (++used == 8) {
                out.push_back(static_cast<std::uint8_t>(bits));
                bits = 0;
                used = 0;
            }
        }
    };
    auto code = [&](unsigned value, int count) { // Huffman codes go most significant bit first
        for (int i = count - 1; i >= 0; --i) {
            put((value >> i) & 1u, 1);
        }
    };
    put(1, 1); // last block
    put(1, 2); // fixed Huffman codes
    for (const std::uint8_t literal : literals) {
        if (literal < 144) {
            code(0x30 + literal, 8);
        } else {
            code(0x190 + literal - 144u, 9);
        }
    }
    for (std::size_t made = literals.size(); made <= size; made += 258) {
        code(0xC5, 8); // length 258
        code(0, 5);    // distance 1
    }
    code(0, 7); // end of block
    put(0, 7);
    out.insert(out.end(), 8, 0); // gzip's CRC and size, zlib's check: never reached
    return out;
}

ByteVector GzipBomb(std::size_t size) {
    return DeflateBomb({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF}, {0}, size);
}

// An FYM header for one frame, its register data and far more zeros after it.
ByteVector FymBomb(std::size_t size) {
    FymOptions o;
    o.frameCount = 1;
    return DeflateBomb({0x78, 0x01}, FymContent({}, o), size);
}

struct BadCase {
    const char* name;
    std::function<ByteVector()> write;
    const char* error; // a part of the error the user sees
};

class BadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFile, GivesAClearErrorAndNoTune) {
    const auto result = tunes::ReadKnownTune(GetParam().write());
    ASSERT_TRUE(result.has_value()) << "not recognised";
    EXPECT_FALSE(result->tune.has_value());
    EXPECT_THAT(result->error, ::testing::HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadFile,
    ::testing::Values(
        BadCase{"Ym5AbsurdFrameCount",
                [] {
                    auto bytes = WriteYm(Short());
                    Put32Be(bytes, 12, 0xFFFFFFFF);
                    return bytes;
                },
                "announces 4294967295 frames"},
        BadCase{"Ym5AbsurdDrumSize",
                [] {
                    YmOptions o;
                    o.drums = {{1, 2}};
                    auto bytes = WriteYm(Short(), o);
                    Put32Be(bytes, 34, 0xFFFFFFF0);
                    return bytes;
                },
                "cut short in its header"},
        BadCase{"Ym5ManyDrums",
                [] {
                    auto bytes = WriteYm(Short());
                    bytes[20] = bytes[21] = 0xFF;
                    return bytes;
                },
                "cut short in its header"},
        BadCase{"Ym5NoFrames", [] { return WriteYm({}); }, "no frames"},
        BadCase{"Ym3NotWholeFrames",
                [] {
                    auto bytes = WriteYmEarly("YM3!", Short());
                    bytes.pop_back();
                    return bytes;
                },
                "not a whole number of frames"},
        BadCase{"Ym4",
                [] {
                    YmOptions o;
                    o.signature = "YM4!";
                    return WriteYm(Short(), o);
                },
                "YM4! files are not"},
        BadCase{"VtxAbsurdSize",
                [] {
                    auto bytes = WriteVtx(PackedBody(ReadFixture("registers_lh5_level0.lzh")));
                    Put32Le(bytes, 12, 14 * 0x10000000u);
                    return bytes;
                },
                "more than 64 MiB"},
        BadCase{"VtxSizeNotFrames",
                [] {
                    auto bytes = WriteVtx(PackedBody(ReadFixture("registers_lh5_level0.lzh")));
                    Put32Le(bytes, 12, 15);
                    return bytes;
                },
                "not a whole number of frames"},
        BadCase{"VtxBrokenLh5",
                [] {
                    auto packed = PackedBody(ReadFixture("registers_lh5_level0.lzh"));
                    packed.resize(packed.size() / 3);
                    return WriteVtx(packed);
                },
                "damaged or cut short"},
        BadCase{"LhaBrokenLh5",
                [] {
                    auto archive = ReadFixture("ym5_lh5_level0.lzh");
                    for (std::size_t i = 300; i < 340; ++i) {
                        archive.at(i) ^= 0x5A;
                    }
                    return archive;
                },
                "LHA archive is damaged"},
        BadCase{"LhaAbsurdLength",
                [] {
                    auto archive = ReadFixture("ym5_lh5_level0.lzh");
                    Put32Le(archive, 11, 0x7FFFFFFF);
                    FixLhaChecksum(archive);
                    return archive;
                },
                "more than 64 MiB"},
        BadCase{"LhaHoldsNoTune",
                [] {
                    auto archive = ReadFixture("ym5_lh0_level1.lzh");
                    const std::string signature = "YM5!";
                    const auto body =
                        std::search(archive.begin(), archive.end(), signature.begin(), signature.end());
                    *body = 'X'; // the CRC is left to notice
                    return archive;
                },
                "LHA archive is damaged"},
        BadCase{"LhaHoldsText",
                [] {
                    const std::string text = "Not a tune, just words.\n";
                    return WriteLh0Archive(ByteVector(text.begin(), text.end()), "README.TXT");
                },
                "holds no tune in a format Pyxton reads"},
        BadCase{"LhaHoldsABrokenTune",
                [] {
                    auto ym = WriteYm(Short());
                    ym.resize(ym.size() / 2);
                    return WriteLh0Archive(ym);
                },
                "the YM file is cut short"},
        BadCase{"GzipBroken",
                [] {
                    auto bytes = Gzip(WriteVgm(Short()));
                    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) {
                        bytes[i] ^= 0xFF;
                    }
                    return bytes;
                },
                "gzip data"},
        BadCase{"FymNoFrames", [] { return WriteFym({}); }, "the FYM file holds no frames"},
        BadCase{"FymDataCutShort",
                [] {
                    FymOptions o;
                    o.frameCount = 25;
                    return WriteFym(Short(), o);
                },
                "the FYM file is cut short: it announces 25 frames but holds 24"},
        BadCase{"FymAbsurdFrameCount",
                [] {
                    FymOptions o;
                    o.frameCount = 0x7FFFFFFF;
                    return WriteFym(Short(), o);
                },
                "announces 2147483647 frames, more than 64 MiB unpacked"},
        BadCase{"FymUnpacksPastTheLimit", [] { return FymBomb(65u << 20); }, "more than 64 MiB"},
        BadCase{"FymWithAWrongCheck",
                [] {
                    auto bytes = WriteFym(Short());
                    bytes.back() ^= 0xFF;
                    return bytes;
                },
                "the zlib data is damaged: incorrect data check"},
        BadCase{"FymCutInItsHeader",
                [] {
                    FymOptions o;
                    o.headerSize = 1000;
                    o.frameCount = 1;
                    return WriteFym({}, o);
                },
                "the FYM file is cut short in its header"},
        BadCase{"FymTextsRunIntoTheData",
                [] {
                    FymOptions o;
                    o.headerSize = 30;
                    return WriteFym(Short(), o);
                },
                "title and author do not end before its register data"},
        BadCase{"GzipNotVgm", [] { return Gzip(WriteYm(Short())); }, "does not hold a VGM tune"},
        BadCase{"VgmUnknownCommand",
                [] {
                    auto bytes = WriteVgm(Short());
                    bytes.at(0x100) = 0x2A;
                    return bytes;
                },
                "unknown command 0x2A at offset 256"},
        BadCase{"VgmDataBlockPastTheEnd",
                [] {
                    auto bytes = WriteVgm(Short());
                    const ByteVector block{0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};
                    bytes.insert(bytes.begin() + 0x100, block.begin(), block.end());
                    Put32Le(bytes, 0x04, static_cast<std::uint32_t>(bytes.size() - 4));
                    return bytes;
                },
                "cut short inside a data block"},
        BadCase{"VgmDataOffsetPastTheEnd",
                [] {
                    auto bytes = WriteVgm(Short());
                    Put32Le(bytes, 0x34, 0x7FFFFFF0);
                    return bytes;
                },
                "past the end of the file"},
        BadCase{"VgmWithoutAy",
                [] {
                    auto bytes = WriteVgm(Short());
                    Put32Le(bytes, 0x74, 0);
                    return bytes;
                },
                "no AY-3-8910 or YM2149 part"},
        // Before 1.51 the header has no AY clock.
        BadCase{"Vgm150",
                [] {
                    VgmOptions o;
                    o.version = 0x150;
                    return WriteVgm(Short(), o);
                },
                "no AY-3-8910 or YM2149 part"},
        BadCase{"VgmNoEndNoSize",
                [] {
                    VgmOptions o;
                    o.loopFrame.reset();
                    auto bytes = WriteVgm(Short(), o);
                    const std::size_t gd3 = 0x14 + (bytes[0x14] | bytes[0x15] << 8);
                    EXPECT_EQ(bytes.at(gd3 - 1), 0x66);
                    bytes.resize(gd3 - 1); // no end command, no tag
                    Put32Le(bytes, 0x04, 0);
                    Put32Le(bytes, 0x14, 0);
                    return bytes;
                },
                "ends without its end command"},
        BadCase{
            "PsgCutInsideAWrite",
            [] { return ByteVector{'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x08}; },
            "cut short inside a register write"},
        BadCase{"PsgEmpty",
                [] { return ByteVector{'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFD}; },
                "holds no music"}),
    [](const auto& info) { return std::string(info.param.name); });

// A small stream that unpacks to far more than allowed stops at the limit.
TEST(Gzip, OutputIsBounded) {
    const auto bomb = GzipBomb(4u << 20);
    const auto inflated = tunes::Gunzip(bomb, 1u << 20);
    EXPECT_EQ(inflated.error, "the gzip data unpacks to more than 1 MiB");
    EXPECT_TRUE(inflated.bytes.empty());
    // Within the limit it unpacks, and the zero check sum in its trailer is caught.
    EXPECT_EQ(tunes::Gunzip(bomb, 5u << 20).error, "the gzip data is damaged: incorrect data check");
}

// A zlib stream is bounded as gzip is; its start is unpacked without the
// rest, which is how a folder scan looks at a zlib stream cheaply.
TEST(Zlib, OutputIsBoundedAndItsStartComesAlone) {
    const auto bomb = DeflateBomb({0x78, 0x01}, {7}, 4u << 20);
    const auto inflated = tunes::Inflate(bomb, tunes::Wrapper::Zlib, 1u << 20);
    EXPECT_EQ(inflated.error, "the zlib data unpacks to more than 1 MiB");
    EXPECT_TRUE(inflated.bytes.empty());
    EXPECT_EQ(tunes::Inflate(bomb, tunes::Wrapper::Zlib, 5u << 20).error,
              "the zlib data is damaged: incorrect data check");
    const auto start = tunes::InflateStart(bomb, tunes::Wrapper::Zlib, 20);
    EXPECT_EQ(start.error, "");
    EXPECT_EQ(start.bytes, ByteVector(20, 7));
    const auto whole = tunes::InflateStart(Zlib({1, 2, 3}), tunes::Wrapper::Zlib, 20);
    EXPECT_EQ(whole.error, "the zlib data ends before 20 bytes");
    EXPECT_EQ(whole.bytes, (ByteVector{1, 2, 3}));
}

// Files that claim far more time than two hours are cut there, bounded in
// memory, with a warning: PSG skip runs and VGM long waits.
TEST(LongFiles, AreCutAtTwoHours) {
    ByteVector psg{'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 15};
    for (int i = 0; i < 400; ++i) { // 400 x 1020 frames: 2.27 hours
        psg.insert(psg.end(), {0xFE, 0xFF});
    }
    VgmOptions o;
    o.samplesPerFrame = 65535 * 300; // ~446 s a frame
    for (const ByteVector& bytes : {psg, WriteVgm(Short(), o)}) {
        const auto result = tunes::ReadKnownTune(bytes);
        ASSERT_TRUE(result && result->tune);
        EXPECT_EQ(result->tune->frames.size(), tunes::kMaxFrames);
        EXPECT_THAT(result->tune->warnings, ::testing::Contains(::testing::HasSubstr("two hours")));
    }
}

// A register stream as the converter writes it starts with the silence
// frame (longest tone periods, tone and noise off, volumes 0); whatever
// another format's signature follows it, no reader claims it.
TEST(Detection, RegisterStreamsAreNeverClaimed) {
    const ByteVector silence{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0};
    for (const std::string& text : {std::string("YM5!LeOnArD!"), std::string("PSG\x1A"), std::string("Vgm "),
                                    std::string("ay"), std::string("-lh5-")}) {
        ByteVector bytes = silence;
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.resize(14 * 8, 0x20);
        EXPECT_FALSE(tunes::ReadKnownTune(bytes).has_value()) << text;
    }
    for (const std::string& text : {std::string(""), std::string("YM"), std::string("YM5"),
                                    std::string("hello world, not a tune"), std::string("ay\x07")}) {
        const ByteVector bytes(text.begin(), text.end());
        EXPECT_FALSE(tunes::ReadKnownTune(bytes).has_value()) << text;
    }
}

} // namespace
