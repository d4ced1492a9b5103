#include "tests/support/tune_writers.h"
#include "tests/support/writers/asc_writer.h"
#include "tests/support/writers/psc_writer.h"
#include "tests/support/writers/pt2_writer.h"
#include "tests/support/writers/pt3_writer.h"
#include "tests/support/writers/sqt_writer.h"
#include "tests/support/writers/stc_writer.h"
#include "tests/support/writers/stp_writer.h"
#include "tunes/foreign_kinds.h"
#include "tunes/read_tune.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using tune_test::ByteVector;

ByteVector Text(const std::string& text) {
    return {text.begin(), text.end()};
}

// A register stream as the converter writes it: the silence frame, then
// frames within the registers' widths.
ByteVector ConvertedStream() {
    ByteVector bytes{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    for (const auto& frame : tune_test::ReferenceFrames(40)) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

stp_test::Module StpWithSignature() {
    stp_test::Module module = stp_test::BusyModule(3, 16);
    module.title = "Pyxton test";
    return module;
}

struct FileCase {
    const char* name;
    std::function<ByteVector()> bytes;
    bool tune; // whole, the file is a tune in a format Pyxton plays
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// What a folder scan must say of the bytes: what a full read says, except
// that a file of a kind named as not played is no tune.
bool ReadSaysTune(tunes::Bytes bytes) {
    return tunes::ReadKnownTune(bytes).has_value() && !tunes::ReadForeignKind(bytes).has_value();
}

class ProbeAndRead : public ::testing::TestWithParam<FileCase> {};

// A folder scan asks each reader's structure check, a play runs the reader:
// for the whole file and for every first part of it, the two agree, so a
// scan lists exactly the files that then play or say why they cannot.
TEST_P(ProbeAndRead, AgreeOnTheWholeFileAndEveryPartOfIt) {
    const ByteVector whole = GetParam().bytes();
    EXPECT_EQ(tunes::IsKnownTune(whole), GetParam().tune);
    EXPECT_EQ(ReadSaysTune(whole), GetParam().tune);
    // Every cut in the headers and tables, then a sample of the rest.
    for (std::size_t size = 0; size < whole.size(); size += size < 512 ? 1 : 7) {
        const tunes::Bytes head(whole.data(), size);
        EXPECT_EQ(tunes::IsKnownTune(head), ReadSaysTune(head)) << "first " << size << " bytes";
    }
}

const FileCase kFiles[] = {
    {"Pt3", [] { return pt3_test::Write(pt3_test::BusyModule(3, 16)); }, true},
    {"Pt2", [] { return pt2_test::Write(pt2_test::BusyModule(3, 16)); }, true},
    {"Psc", [] { return psc_test::Write(psc_test::BusyModule(3, 16)); }, true},
    {"Asc", [] { return asc_test::Write(asc_test::BusyModule(3, 16)); }, true},
    {"Sqt", [] { return sqt_test::Write(sqt_test::BusyModule(3, 16)); }, true},
    {"Stc", [] { return stc_test::Write(stc_test::BusyModule(3, 16)); }, true},
    {"Stp", [] { return stp_test::Write(stp_test::BusyModule(3, 16)); }, true},
    {"StpWithSignature", [] { return stp_test::Write(StpWithSignature()); }, true},
    {"Ym5", [] { return tune_test::WriteYm(tune_test::ReferenceFrames(30)); }, true},
    {"Ym3", [] { return tune_test::WriteYmEarly("YM3!", tune_test::ReferenceFrames(30)); }, true},
    {"Psg", [] { return tune_test::WritePsg(tune_test::ReferenceFrames(30)); }, true},
    {"Vgm", [] { return tune_test::WriteVgm(tune_test::ReferenceFrames(30)); }, true},
    {"Vgz", [] { return tune_test::Gzip(tune_test::WriteVgm(tune_test::ReferenceFrames(30))); }, true},
    {"Fym", [] { return tune_test::WriteFym(tune_test::ReferenceFrames(30)); }, true},
    {"Vtx",
     [] {
         return tune_test::WriteVtx(
             tune_test::PackedBody(tune_test::ReadFixture("registers_lh5_level0.lzh")));
     },
     true},
    {"LhaArchive",
     [] { return tune_test::WriteLh0Archive(tune_test::WriteYm(tune_test::ReferenceFrames(30))); }, true},
    {"RegisterStream", ConvertedStream, false},
    {"PlainText", [] { return Text("Notes about the tunes in this folder.\nNothing to play here.\n"); },
     false},
    {"TextStartingWithAy", [] { return Text("ayes and noes, a list of votes taken in 1987 and after"); },
     false},
    {"Zip", [] { return Text(std::string("PK\x03\x04", 4) + std::string(200, ' ')); }, false},
    {"Mp3", [] { return Text("ID3\x03" + std::string(200, ' ')); }, false},
};

INSTANTIATE_TEST_SUITE_P(Files, ProbeAndRead, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
