#pragma once

// Test-only writers: the project's own tunes in every format the readers
// take, so no one else's music is needed.

#include "tunes/tune.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

namespace tune_test {

using tunes::Frame;
using ByteVector = std::vector<std::uint8_t>;

// A tune that touches every register and every bit each register keeps:
// changing periods, mixer and volumes, envelope starts every few frames
// (one of them rewriting the value it had), and some frames where nothing
// changes, so packers have runs to compress. It sets no bit beyond a
// register's width, so a reader gives it back unchanged at 50 Hz.
inline std::vector<Frame> ReferenceFrames(std::size_t count) {
    std::vector<Frame> frames(count);
    for (std::size_t j = 0; j < count; ++j) {
        Frame& f = frames[j];
        const auto step = static_cast<std::uint8_t>(j / 3); // some frames repeat the last one
        f[0] = static_cast<std::uint8_t>(0x10 + step * 7);
        f[1] = static_cast<std::uint8_t>(step & 0x0F);
        f[2] = static_cast<std::uint8_t>(0xFF - step);
        f[3] = static_cast<std::uint8_t>((step >> 1) & 0x0F);
        f[4] = static_cast<std::uint8_t>(step * 13);
        f[5] = 0x0F;
        f[6] = static_cast<std::uint8_t>(step & 0x1F);
        f[7] = static_cast<std::uint8_t>(0x38 ^ (step & 0x07));
        f[8] = static_cast<std::uint8_t>(step % 16);
        f[9] = static_cast<std::uint8_t>(step % 3 == 0 ? 0x10 : 0x0C);
        f[10] = static_cast<std::uint8_t>(15 - step % 16);
        f[11] = static_cast<std::uint8_t>(0x80 + step);
        f[12] = static_cast<std::uint8_t>(step & 0x03);
        f[13] = j % 9 == 0 ? static_cast<std::uint8_t>(8 + (j / 9) % 2) : tunes::kNoEnvelopeWrite;
    }
    if (count > 10) {
        frames[10][13] = frames[9][13]; // the same shape again still restarts the envelope
    }
    return frames;
}

inline void PutBe(ByteVector& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline void PutLe(ByteVector& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline void PutText(ByteVector& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// YM2!, YM3! or YM3b: 14 registers per frame, stored register by register.
inline ByteVector WriteYmEarly(const std::string& signature, const std::vector<Frame>& frames,
                               std::uint32_t loopFrame = 0) {
    ByteVector out;
    PutText(out, signature);
    for (std::size_t r = 0; r < tunes::kRegisterCount; ++r) {
        for (const Frame& f : frames) {
            out.push_back(f[r]);
        }
    }
    if (signature == "YM3b") {
        PutLe(out, loopFrame, 4);
    }
    return out;
}

struct YmOptions {
    std::string signature = "YM5!";
    bool interleaved = true;
    std::uint32_t clockHz = 2'000'000;
    std::uint16_t rate = 50;
    std::uint32_t loopFrame = 0;
    std::vector<ByteVector> drums;
    std::string title = "Reference";
    std::string author = "Pyxton tests";
    std::string comment;
    // Per source frame: the two bytes the format adds after R13 (R14, R15).
    std::vector<std::array<std::uint8_t, 2>> extra;
};

// YM5! or YM6!: 16 registers per frame.
inline ByteVector WriteYm(const std::vector<Frame>& frames, const YmOptions& options = {}) {
    ByteVector out;
    PutText(out, options.signature);
    PutText(out, "LeOnArD!");
    PutBe(out, frames.size(), 4);
    PutBe(out, options.interleaved ? 1 : 0, 4);
    PutBe(out, options.drums.size(), 2);
    PutBe(out, options.clockHz, 4);
    PutBe(out, options.rate, 2);
    PutBe(out, options.loopFrame, 4);
    PutBe(out, 0, 2);
    for (const ByteVector& drum : options.drums) {
        PutBe(out, drum.size(), 4);
        out.insert(out.end(), drum.begin(), drum.end());
    }
    for (const std::string* text : {&options.title, &options.author, &options.comment}) {
        PutText(out, *text);
        out.push_back(0);
    }
    auto registerOf = [&](std::size_t j, std::size_t r) -> std::uint8_t {
        if (r < tunes::kRegisterCount) {
            return frames[j][r];
        }
        return j < options.extra.size() ? options.extra[j][r - tunes::kRegisterCount] : 0;
    };
    if (options.interleaved) {
        for (std::size_t r = 0; r < 16; ++r) {
            for (std::size_t j = 0; j < frames.size(); ++j) {
                out.push_back(registerOf(j, r));
            }
        }
    } else {
        for (std::size_t j = 0; j < frames.size(); ++j) {
            for (std::size_t r = 0; r < 16; ++r) {
                out.push_back(registerOf(j, r));
            }
        }
    }
    PutText(out, "End!");
    return out;
}

// Registers that differ from the previous frame (all of them in frame 0), and
// R13 when the frame writes it.
template <typename Write> void ForEachWrite(const std::vector<Frame>& frames, std::size_t j, Write write) {
    for (unsigned r = 0; r < 13; ++r) {
        if (j == 0 || frames[j][r] != frames[j - 1][r]) {
            write(r, frames[j][r]);
        }
    }
    if (frames[j][13] != tunes::kNoEnvelopeWrite) {
        write(13u, frames[j][13]);
    }
}

// PSG: changed registers, then a frame end; four or more frames without a
// write become 0xFE runs. Writes to the I/O ports and to other devices are
// mixed in; readers must skip them.
inline ByteVector WritePsg(const std::vector<Frame>& frames) {
    ByteVector out{'P', 'S', 'G', 0x1A, 0x0A, 50};
    out.resize(16, 0);
    std::size_t idle = 0;
    auto flushIdle = [&] {
        if (idle >= 4) {
            out.push_back(0xFE);
            out.push_back(static_cast<std::uint8_t>(idle / 4));
            idle %= 4;
        }
        out.insert(out.end(), idle, 0xFF);
        idle = 0;
    };
    for (std::size_t j = 0; j < frames.size(); ++j) {
        ByteVector writes;
        ForEachWrite(frames, j, [&](unsigned r, std::uint8_t v) {
            writes.push_back(static_cast<std::uint8_t>(r));
            writes.push_back(v);
        });
        if (j % 7 == 3) {
            writes.insert(writes.end(), {14, 0xAA, 15, 0x55, 0x20, 0x01, 0xFC, 0x3F});
        }
        if (writes.empty()) {
            ++idle;
            continue;
        }
        flushIdle();
        out.insert(out.end(), writes.begin(), writes.end());
        out.push_back(0xFF);
    }
    flushIdle();
    out.push_back(0xFD);
    return out;
}

struct VgmOptions {
    std::uint32_t version = 0x171;
    std::uint32_t dataOffset = 0x100; // absolute
    std::uint32_t ayClock = 1'789'772;
    std::uint8_t chipType = 0x00;
    std::uint8_t chipFlags = 0x01;
    std::optional<std::size_t> loopFrame = 5;
    std::string title = "Reference";
    std::string author = "Pyxton tests";
    std::uint32_t samplesPerFrame = 882; // 44100 / 50
    bool secondChip = false;
};

inline void PutUtf16(ByteVector& out, const std::string& ascii) {
    for (const char c : ascii) {
        PutLe(out, static_cast<unsigned char>(c), 2);
    }
    PutLe(out, 0, 2);
}

// VGM: AY writes (0xA0) between waits spelled every way the format allows,
// with other chips' commands, a data block and PCM seeks the reader must step
// over, and a GD3 tag.
inline ByteVector WriteVgm(const std::vector<Frame>& frames, const VgmOptions& o = {}) {
    ByteVector out(o.dataOffset, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    out[0] = 'V', out[1] = 'g', out[2] = 'm', out[3] = ' ';
    put32(0x08, o.version);
    put32(0x24, 50);
    if (o.version >= 0x150) {
        put32(0x34, o.dataOffset - 0x34);
    }
    if (o.dataOffset >= 0x78) {
        put32(0x74, o.ayClock);
    }
    if (o.dataOffset >= 0x7A) {
        out[0x78] = o.chipType;
        out[0x79] = o.chipFlags;
    }
    std::uint64_t total = 0;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        if (o.loopFrame && *o.loopFrame == j) {
            put32(0x1C, static_cast<std::uint32_t>(out.size() - 0x1C));
        }
        ForEachWrite(frames, j, [&](unsigned r, std::uint8_t v) {
            out.insert(out.end(), {0xA0, static_cast<std::uint8_t>(r), v});
            if (o.secondChip) {
                out.insert(out.end(),
                           {0xA0, static_cast<std::uint8_t>(0x80 | r), static_cast<std::uint8_t>(~v)});
            }
        });
        switch (j % 4) {
        case 0:
            out.insert(out.end(), {0x50, 0x9F, 0x52, 0x28, 0x00, 0xB4, 0x01, 0x02, 0xC0, 1, 2, 3});
            break;
        case 1:
            out.insert(out.end(), {0x67, 0x66, 0x00, 3, 0, 0, 0, 0xA0, 0x00, 0x55});
            out.insert(out.end(), {0xE0, 0, 0, 0, 0, 0x4F, 0x00, 0x90, 0, 0, 0, 0});
            break;
        default:
            break;
        }
        std::uint32_t wait = o.samplesPerFrame;
        total += wait;
        if (j % 3 == 0 && wait == 882) {
            out.push_back(0x63);
            continue;
        }
        if (j % 3 == 1 && wait > 16) {
            out.insert(out.end(), {0x7F, 0x80, 0x81});
            wait -= 17;
        }
        while (wait > 0) {
            const std::uint32_t step = std::min<std::uint32_t>(wait, 65535);
            out.insert(out.end(),
                       {0x61, static_cast<std::uint8_t>(step), static_cast<std::uint8_t>(step >> 8)});
            wait -= step;
        }
    }
    out.push_back(0x66);
    put32(0x18, static_cast<std::uint32_t>(total));
    if (o.loopFrame) {
        put32(0x20, static_cast<std::uint32_t>(total - *o.loopFrame * o.samplesPerFrame));
    }
    put32(0x14, static_cast<std::uint32_t>(out.size() - 0x14));
    ByteVector tags;
    // Track, game, system, author (each English, Japanese), date, ripper, notes.
    for (const std::string& text :
         {o.title, std::string(), std::string("Tests"), std::string(), std::string("MSX"), std::string(),
          o.author, std::string(), std::string(), std::string(), std::string()}) {
        PutUtf16(tags, text);
    }
    PutText(out, "Gd3 ");
    PutLe(out, 0x100, 4);
    PutLe(out, tags.size(), 4);
    out.insert(out.end(), tags.begin(), tags.end());
    put32(0x04, static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

inline ByteVector Gzip(const ByteVector& data, int level = 9) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    ByteVector out(deflateBound(&stream, data.size()) + 32);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    out.resize(stream.total_out);
    return out;
}

// A zlib stream (two-byte header, deflate, Adler-32), as compress2 writes it;
// level 0 stores the bytes as they are.
inline ByteVector Zlib(const ByteVector& data, int level = 9) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    ByteVector out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
        throw std::runtime_error("compress2");
    }
    out.resize(size);
    return out;
}

struct FymOptions {
    std::optional<std::uint32_t> headerSize; // as the header gives it; by default where the texts end
    std::optional<std::uint32_t> frameCount; // as the header gives it; by default the frames written
    std::uint32_t loopFrame = 0;
    std::uint32_t clockHz = 1'750'000;
    std::uint32_t rate = 50;
    std::string title = "Reference";
    std::string author = "Pyxton tests";
    std::vector<Frame> secondChip; // TurboSound: the second chip's frames follow the first's
    int level = 9;                 // compress2's level
};

// What an FYM holds unpacked: five numbers, the two texts, then each
// register's value in every frame, R0 first.
inline ByteVector FymContent(const std::vector<Frame>& frames, const FymOptions& o = {}) {
    ByteVector texts;
    for (const std::string* text : {&o.title, &o.author}) {
        PutText(texts, *text);
        texts.push_back(0);
    }
    ByteVector out;
    PutLe(out, o.headerSize.value_or(static_cast<std::uint32_t>(20 + texts.size())), 4);
    PutLe(out, o.frameCount.value_or(static_cast<std::uint32_t>(frames.size())), 4);
    PutLe(out, o.loopFrame, 4);
    PutLe(out, o.clockHz, 4);
    PutLe(out, o.rate, 4);
    out.insert(out.end(), texts.begin(), texts.end());
    for (const std::vector<Frame>* chip : {&frames, &o.secondChip}) {
        for (std::size_t r = 0; r < tunes::kRegisterCount; ++r) {
            for (const Frame& f : *chip) {
                out.push_back(f[r]);
            }
        }
    }
    return out;
}

inline ByteVector WriteFym(const std::vector<Frame>& frames, const FymOptions& o = {}) {
    return Zlib(FymContent(frames, o), o.level);
}

inline ByteVector ReadFixture(const std::string& name) {
    std::ifstream in(std::string(PYXTON_TUNES_DATA) + "/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + name);
    }
    return ByteVector(std::istreambuf_iterator<char>(in), {});
}

// The -lh5- body of a level-0 LHA archive.
inline ByteVector PackedBody(const ByteVector& archive) {
    const std::size_t header = archive.at(0) + 2u;
    const std::size_t packed =
        archive.at(7) | archive.at(8) << 8 | archive.at(9) << 16 | archive.at(10) << 24;
    return ByteVector(archive.begin() + static_cast<std::ptrdiff_t>(header),
                      archive.begin() + static_cast<std::ptrdiff_t>(header + packed));
}

struct VtxOptions {
    std::string chip = "ay";
    std::uint16_t loopFrame = 5;
    std::uint32_t clockHz = 1'773'400;
    std::uint8_t rate = 50;
    std::uint32_t unpackedSize = 14 * 200;
};

// VTX around an -lh5- stream of the interleaved registers; the stream comes
// from the fixture of the 200-frame reference tune.
inline ByteVector WriteVtx(const ByteVector& packed, const VtxOptions& o = {}) {
    ByteVector out;
    PutText(out, o.chip);
    out.push_back(1); // ABC stereo
    PutLe(out, o.loopFrame, 2);
    PutLe(out, o.clockHz, 4);
    out.push_back(o.rate);
    PutLe(out, 2026, 2);
    PutLe(out, o.unpackedSize, 4);
    for (const char* text : {"Reference", "Pyxton tests", "", "", ""}) {
        PutText(out, text);
        out.push_back(0);
    }
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// A level-0 LHA archive storing `content` unpacked (-lh0-) as its one file;
// the -lh5- archives come from a real archiver (see data/README).
inline ByteVector WriteLh0Archive(const ByteVector& content, const std::string& name = "TUNE.YM") {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : content) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    ByteVector out{0, 0};
    PutText(out, "-lh0-");
    PutLe(out, content.size(), 4);
    PutLe(out, content.size(), 4);
    PutLe(out, 0x5A210000, 4); // a DOS date and time
    out.push_back(0x20);       // archive attribute
    out.push_back(0);          // header level
    out.push_back(static_cast<std::uint8_t>(name.size()));
    PutText(out, name);
    PutLe(out, crc, 2);
    out[0] = static_cast<std::uint8_t>(out.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < out.size(); ++i) {
        sum += out[i];
    }
    out[1] = static_cast<std::uint8_t>(sum);
    out.insert(out.end(), content.begin(), content.end());
    out.push_back(0); // end of archive
    return out;
}

} // namespace tune_test
