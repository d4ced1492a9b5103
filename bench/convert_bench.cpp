// Time to turn a 5-minute tune (15,000 frames at 50 Hz) into the register
// stream Load File plays, per input format: the reader, then the .ayr writer.
// Inputs are made here by the project's own test writers.
//
// convert_bench [--runs N]
//   convert_<format>_ms: median milliseconds of N runs on one core
//   convert_<format>_p90_ms: the 90th percentile
// The LHA and VTX inputs hold literals only: nothing packed, the unpacker's
// slowest input for its size. ym5_lha_archiver, the same tune packed by an
// LHA archiver, shows what a real archive costs (only where jlha-utils is
// installed). The .ay row runs a song's Z80 code for every frame.

#include "bench/bench_support.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/asc_writer.h"
#include "tests/support/writers/ay_writer.h"
#include "tests/support/writers/psc_writer.h"
#include "tests/support/writers/pt2_writer.h"
#include "tests/support/writers/pt3_writer.h"
#include "tests/support/writers/sqt_writer.h"
#include "tests/support/writers/stc_writer.h"
#include "tests/support/writers/stp_writer.h"
#include "tunes/ayr_writer.h"
#include "tunes/read_tune.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tune_test::ByteVector;
using tune_test::Frame;

constexpr std::size_t kFrames = 15'000;

// A -lh5- stream of literals only, one 8-bit code per byte: valid for any
// decoder and enough to make the unpacker do its work on a large input.
class Lh5Literals {
public:
    static ByteVector Pack(const ByteVector& data) {
        Lh5Literals out;
        for (std::size_t start = 0; start < data.size(); start += kBlock) {
            const std::size_t count = std::min(kBlock, data.size() - start);
            out.Put(count, 16);
            out.Put(0, 5);   // one code-length code...
            out.Put(10, 5);  // ...standing for length 8
            out.Put(256, 9); // literals 0..255, all 8 bits long
            out.Put(0, 4);   // one offset code, never used
            out.Put(0, 4);
            for (std::size_t i = 0; i < count; ++i) {
                out.Put(data[start + i], 8); // the canonical code of byte b is b
            }
        }
        out.Put(0, 7); // the last byte's spare bits
        return std::move(out.bytes_);
    }

private:
    static constexpr std::size_t kBlock = 65535;

    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            pending_ = static_cast<std::uint8_t>(pending_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) {
                bytes_.push_back(pending_);
                pending_ = 0;
                filled_ = 0;
            }
        }
    }

    ByteVector bytes_;
    std::uint8_t pending_ = 0;
    int filled_ = 0;
};

std::uint16_t Crc16(const ByteVector& data) {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

// A level-0 LHA archive holding data as one -lh5- member.
ByteVector LhaArchive(const ByteVector& data) {
    const ByteVector packed = Lh5Literals::Pack(data);
    const std::string name = "tune.ym";
    ByteVector header;
    tune_test::PutText(header, "-lh5-");
    tune_test::PutLe(header, packed.size(), 4);
    tune_test::PutLe(header, data.size(), 4);
    tune_test::PutLe(header, 0x5A210000, 4); // a DOS time stamp
    header.push_back(0x20);
    header.push_back(0); // level
    header.push_back(static_cast<std::uint8_t>(name.size()));
    tune_test::PutText(header, name);
    tune_test::PutLe(header, Crc16(data), 2);
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : header) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    ByteVector archive{static_cast<std::uint8_t>(header.size()), sum};
    archive.insert(archive.end(), header.begin(), header.end());
    archive.insert(archive.end(), packed.begin(), packed.end());
    archive.push_back(0);
    return archive;
}

// The same archive as an LHA archiver packs it (with back-references, as
// real tunes come), when Debian's jlha-utils is installed; empty otherwise.
ByteVector ArchivedByLha(const ByteVector& data) {
    char folder[] = "/tmp/convert-bench-XXXXXX";
    if (::access("/usr/bin/lha", X_OK) != 0 || ::mkdtemp(folder) == nullptr) {
        return {};
    }
    const std::string dir = folder;
    std::ofstream(dir + "/tune.ym", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ByteVector archive;
    if (std::system(("cd " + dir + " && /usr/bin/lha c0o5q tune.lzh tune.ym >/dev/null 2>&1").c_str()) == 0) {
        std::ifstream in(dir + "/tune.lzh", std::ios::binary);
        archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(dir);
    return archive;
}

ByteVector InterleavedRegisters(const std::vector<Frame>& frames) {
    ByteVector out;
    for (std::size_t r = 0; r < tunes::kRegisterCount; ++r) {
        for (const Frame& frame : frames) {
            out.push_back(frame[r]);
        }
    }
    return out;
}

// A ZX Spectrum .ay song as long as the others: every 50 Hz interrupt its
// routine writes all 14 registers from a table of 256 frames, then spends
// about 7,800 T-states more, as a tracker's player decoding its patterns
// does; the Z80 idles in HALT for the rest of the frame.
ByteVector AySong() {
    constexpr std::uint16_t kInit = 0x8000;
    constexpr std::uint16_t kRoutine = 0x8100;
    constexpr std::uint16_t kPointer = 0x9000;
    constexpr std::uint16_t kTable = 0xA000;
    constexpr std::size_t kTableFrames = 256;
    using ay_test::Code;
    Code init(kInit);
    init.LdHl(kTable).Raw({0x22, Code::Low(kPointer), Code::High(kPointer)}).Ret(); // LD (ptr),HL
    Code routine(kRoutine);
    routine.Raw({0x2A, Code::Low(kPointer), Code::High(kPointer), 0x1E, 0x00}); // LD HL,(ptr); LD E,0
    const std::uint16_t loop = routine.Here();
    // LD BC,FFFD; LD A,E; OUT (C),A; LD B,BF; LD A,(HL); OUT (C),A; INC HL;
    // INC E; LD A,E; CP 14; JR NZ,loop
    routine.LdBc(0xFFFD)
        .Raw({0x7B})
        .OutCA()
        .Raw({0x06, 0xBF, 0x7E})
        .OutCA()
        .Raw({0x23, 0x1C, 0x7B, 0xFE, 14});
    routine.Raw({0x20, static_cast<std::uint8_t>(loop - (routine.Here() + 2))});
    // LD A,H; CP end; JR NZ,+3; LD HL,table; LD (ptr),HL
    const auto end = static_cast<std::uint16_t>(kTable + kTableFrames * tunes::kRegisterCount);
    routine.Raw({0x7C, 0xFE, Code::High(end), 0x20, 0x03}).LdHl(kTable);
    routine.Raw({0x22, Code::Low(kPointer), Code::High(kPointer)}).Delay(300).Ret();
    ByteVector table;
    for (const Frame& frame : tune_test::ReferenceFrames(kTableFrames)) {
        table.insert(table.end(), frame.begin(), frame.end());
    }
    ay_test::Song song;
    song.name = "Benchmark";
    song.length = kFrames;
    song.init = kInit;
    song.interrupt = kRoutine;
    song.blocks = {{kInit, init.Bytes()}, {kRoutine, routine.Bytes()}, {kTable, table}};
    return ay_test::WriteAy({song});
}

struct Input {
    const char* name;
    ByteVector bytes;
    bool referenceTune = true; // holds the reference frames, not music of its own
};

std::vector<Input> Inputs() {
    const std::vector<Frame> frames = tune_test::ReferenceFrames(kFrames);
    tune_test::YmOptions plain;
    plain.interleaved = false;
    tune_test::YmOptions ym6;
    ym6.signature = "YM6!";
    tunes::Tune stream;
    stream.frames = frames;
    tune_test::VtxOptions vtx;
    vtx.unpackedSize = static_cast<std::uint32_t>(kFrames * tunes::kRegisterCount);
    std::vector<Input> inputs{
        {"ym3", tune_test::WriteYmEarly("YM3!", frames)},
        {"ym5", tune_test::WriteYm(frames)},
        {"ym5_plain", tune_test::WriteYm(frames, plain)},
        {"ym6", tune_test::WriteYm(frames, ym6)},
        {"ym5_lha", LhaArchive(tune_test::WriteYm(frames))},
        {"vtx", tune_test::WriteVtx(Lh5Literals::Pack(InterleavedRegisters(frames)), vtx)},
        {"psg", tune_test::WritePsg(frames)},
        {"vgm", tune_test::WriteVgm(frames)},
        {"vgz", tune_test::Gzip(tune_test::WriteVgm(frames))},
        {"fym", tune_test::WriteFym(frames)},
        {"ayr", tunes::WriteAyr(stream)},
        {"pt3", pt3_test::Write(pt3_test::BusyModule(100, 50)), false},
        {"pt2", pt2_test::Write(pt2_test::BusyModule(100, 50)), false},
        {"psc", psc_test::Write(psc_test::BusyModule(100, 50)), false},
        {"asc", asc_test::Write(asc_test::BusyModule(100, 50)), false},
        {"sqt", sqt_test::Write(sqt_test::BusyModule(100, 50)), false},
        {"stc", stc_test::Write(stc_test::BusyModule(100, 50)), false},
        {"stp", stp_test::Write(stp_test::BusyModule(100, 50)), false},
        {"ay", AySong(), false},
    };
    if (ByteVector archive = ArchivedByLha(tune_test::WriteYm(frames)); !archive.empty()) {
        inputs.push_back({"ym5_lha_archiver", std::move(archive)});
    }
    return inputs;
}

double ConvertMilliseconds(const ByteVector& bytes) {
    const auto start = std::chrono::steady_clock::now();
    tunes::ReadResult read = tunes::ReadTune(bytes);
    if (!read.tune || read.tune->frames.size() != kFrames) {
        std::fprintf(stderr, "convert_bench: the input did not convert: %s (%zu frames)\n",
                     read.error.c_str(), read.tune ? read.tune->frames.size() : 0);
        std::exit(1);
    }
    const std::vector<std::uint8_t> stream = tunes::WriteAyr(*read.tune);
    const auto end = std::chrono::steady_clock::now();
    if (stream.size() != (kFrames + 1) * tunes::kRegisterCount) {
        std::fprintf(stderr, "convert_bench: wrong stream size\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: convert_bench [--runs N]\n");
            return 2;
        }
    }
    bench::Print("convert_frames", kFrames);
    const std::vector<Frame> expected = tune_test::ReferenceFrames(kFrames);
    for (const Input& input : Inputs()) {
        const tunes::ReadResult check = tunes::ReadTune(input.bytes);
        if (!check.tune || (input.referenceTune && check.tune->frames != expected)) {
            std::fprintf(stderr, "convert_bench: %s does not give the tune's frames\n", input.name);
            return 1;
        }
        ConvertMilliseconds(input.bytes); // warms the caches and the allocator
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            times.push_back(ConvertMilliseconds(input.bytes));
        }
        const std::string name = std::string("convert_") + input.name;
        bench::Print(name + "_ms", bench::Percentile(times, 0.5), 3);
        bench::Print(name + "_p90_ms", bench::Percentile(times, 0.9), 3);
    }
    return 0;
}
