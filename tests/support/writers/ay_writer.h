#pragma once

// Test-only ZXAYEMUL writer and a few Z80 instructions as bytes, so tests
// build small .ay songs of their own: a header, a song table, each song's
// data, start addresses and memory blocks, every pointer relative to its
// own place in the file.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ay_test {

using ByteVector = std::vector<std::uint8_t>;

// Z80 code, one instruction per call; each names its mnemonic.
class Code {
public:
    explicit Code(std::uint16_t origin) : origin_(origin) {}

    [[nodiscard]] std::uint16_t Here() const { return static_cast<std::uint16_t>(origin_ + bytes_.size()); }
    [[nodiscard]] const ByteVector& Bytes() const { return bytes_; }

    Code& Raw(std::initializer_list<std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    Code& LdA(std::uint8_t n) { return Raw({0x3E, n}); }                              // LD A,n
    Code& LdBc(std::uint16_t nn) { return Raw({0x01, Low(nn), High(nn)}); }           // LD BC,nn
    Code& LdDe(std::uint16_t nn) { return Raw({0x11, Low(nn), High(nn)}); }           // LD DE,nn
    Code& LdHl(std::uint16_t nn) { return Raw({0x21, Low(nn), High(nn)}); }           // LD HL,nn
    Code& LdAFromAddress(std::uint16_t nn) { return Raw({0x3A, Low(nn), High(nn)}); } // LD A,(nn)
    Code& LdAddressFromA(std::uint16_t nn) { return Raw({0x32, Low(nn), High(nn)}); } // LD (nn),A
    Code& LdAFromR() { return Raw({0xED, 0x5F}); }                                    // LD A,R
    Code& IncA() { return Raw({0x3C}); }                                              // INC A
    Code& OutCA() { return Raw({0xED, 0x79}); }                                       // OUT (C),A
    Code& InAC() { return Raw({0xED, 0x78}); }                                        // IN A,(C)
    Code& OutNA(std::uint8_t n) { return Raw({0xD3, n}); }                            // OUT (n),A
    Code& Ei() { return Raw({0xFB}); }                                                // EI
    Code& Di() { return Raw({0xF3}); }                                                // DI
    Code& Halt() { return Raw({0x76}); }                                              // HALT
    Code& Ret() { return Raw({0xC9}); }                                               // RET
    Code& Jp(std::uint16_t nn) { return Raw({0xC3, Low(nn), High(nn)}); }             // JP nn

    // LD BC,FFFD; LD A,reg; OUT (C),A; LD B,BF; LD A,value; OUT (C),A
    Code& SpectrumWrite(std::uint8_t reg, std::uint8_t value) {
        LdBc(0xFFFD).LdA(reg).OutCA();
        return Raw({0x06, 0xBF}).LdA(value).OutCA();
    }
    // The same with the value taken from A: LD BC,FFFD; LD D,A; LD A,reg;
    // OUT (C),A; LD B,BF; LD A,D; OUT (C),A
    Code& SpectrumWriteA(std::uint8_t reg) {
        LdBc(0xFFFD).Raw({0x57}).LdA(reg).OutCA();
        return Raw({0x06, 0xBF, 0x7A}).OutCA();
    }
    // Through the CPC's PPI: LD BC,F400; LD A,reg; OUT (C),A; LD B,F6;
    // LD A,C0; OUT (C),A; XOR A; OUT (C),A; LD B,F4; LD A,value; OUT (C),A;
    // LD B,F6; LD A,80; OUT (C),A; XOR A; OUT (C),A
    Code& CpcWrite(std::uint8_t reg, std::uint8_t value) {
        LdBc(0xF400).LdA(reg).OutCA();
        Raw({0x06, 0xF6}).LdA(0xC0).OutCA().Raw({0xAF}).OutCA();
        Raw({0x06, 0xF4}).LdA(value).OutCA();
        return Raw({0x06, 0xF6}).LdA(0x80).OutCA().Raw({0xAF}).OutCA();
    }
    // LD DE,count; loop: DEC DE; LD A,D; OR E; JR NZ,loop: 26 T-states a
    // turn, 10 + 26 * count - 5 in all.
    Code& Delay(std::uint16_t count) {
        LdDe(count);
        return Raw({0x1B, 0x7A, 0xB3, 0x20, 0xFB});
    }

    static std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
    static std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }

private:
    std::uint16_t origin_;
    ByteVector bytes_;
};

struct Block {
    std::uint16_t address = 0;
    ByteVector data;
};

struct Song {
    std::string name = "Song";
    std::uint16_t length = 0; // frames; 0: none given
    std::uint16_t registerWord = 0;
    std::uint16_t stack = 0xF000;
    std::uint16_t init = 0;
    std::uint16_t interrupt = 0;
    std::vector<Block> blocks;
};

// Offsets in a written file, for tests that break one part of it.
struct Layout {
    std::size_t songTable = 0;
    std::vector<std::size_t> songData;  // 14 bytes each
    std::vector<std::size_t> points;    // 6 bytes each
    std::vector<std::size_t> blockList; // 6 bytes a block, then a 0 word
};

inline void PutWord(ByteVector& bytes, std::size_t at, std::uint16_t word) {
    bytes[at] = static_cast<std::uint8_t>(word >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(word & 0xFF);
}

inline void PutPointer(ByteVector& bytes, std::size_t at, std::size_t target) {
    PutWord(bytes, at,
            static_cast<std::uint16_t>(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(at)));
}

inline ByteVector WriteAy(const std::vector<Song>& songs, const std::string& author = "Pyxton tests",
                          const std::string& misc = "written by the tests", Layout* layout = nullptr) {
    Layout where;
    ByteVector file{'Z', 'X', 'A', 'Y', 'E', 'M', 'U', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    file[16] = static_cast<std::uint8_t>(songs.size() - 1);
    where.songTable = file.size();
    file.resize(file.size() + 4 * songs.size());
    PutPointer(file, 18, where.songTable);
    const auto text = [&file](const std::string& s) {
        const std::size_t at = file.size();
        file.insert(file.end(), s.begin(), s.end());
        file.push_back(0);
        return at;
    };
    PutPointer(file, 12, text(author));
    PutPointer(file, 14, text(misc));
    std::vector<std::pair<std::size_t, const ByteVector*>> blockData; // pointer place, data
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const Song& song = songs[i];
        const std::size_t entry = where.songTable + 4 * i;
        PutPointer(file, entry, text(song.name));
        const std::size_t data = file.size();
        where.songData.push_back(data);
        file.resize(data + 14);
        PutPointer(file, entry + 2, data);
        file[data] = 0;
        file[data + 1] = 1;
        file[data + 2] = 2;
        file[data + 3] = 3;
        PutWord(file, data + 4, song.length);
        PutWord(file, data + 8, song.registerWord);
        const std::size_t points = file.size();
        where.points.push_back(points);
        file.resize(points + 6);
        PutPointer(file, data + 10, points);
        PutWord(file, points, song.stack);
        PutWord(file, points + 2, song.init);
        PutWord(file, points + 4, song.interrupt);
        const std::size_t list = file.size();
        where.blockList.push_back(list);
        file.resize(list + 6 * song.blocks.size() + 2);
        PutPointer(file, data + 12, list);
        for (std::size_t b = 0; b < song.blocks.size(); ++b) {
            PutWord(file, list + 6 * b, song.blocks[b].address);
            PutWord(file, list + 6 * b + 2, static_cast<std::uint16_t>(song.blocks[b].data.size()));
            blockData.emplace_back(list + 6 * b + 4, &song.blocks[b].data);
        }
    }
    for (const auto& [place, data] : blockData) {
        PutPointer(file, place, file.size());
        file.insert(file.end(), data->begin(), data->end());
    }
    if (layout != nullptr) {
        *layout = where;
    }
    return file;
}

} // namespace ay_test
