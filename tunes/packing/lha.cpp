#include "tunes/packing/lha.h"

#include "tunes/byte_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <lhasa.h>
#include <memory>

namespace tunes {

namespace {

struct MemoryInput {
    Bytes bytes;
    std::size_t at = 0;
};

int ReadMemory(void* handle, void* buffer, std::size_t length) {
    auto* input = static_cast<MemoryInput*>(handle);
    const std::size_t count = std::min(length, input->bytes.size() - input->at);
    std::memcpy(buffer, input->bytes.data() + input->at, count);
    input->at += count;
    return static_cast<int>(count);
}

int SkipMemory(void* handle, std::size_t length) {
    auto* input = static_cast<MemoryInput*>(handle);
    if (length > input->bytes.size() - input->at) {
        input->at = input->bytes.size();
        return 0;
    }
    input->at += length;
    return 1;
}

void CloseMemory(void*) {}

constexpr LHAInputStreamType kMemoryStream{ReadMemory, SkipMemory, CloseMemory};

std::size_t ReadForDecoder(void* buffer, std::size_t length, void* handle) {
    return static_cast<std::size_t>(ReadMemory(handle, buffer, length));
}

struct StreamFree {
    void operator()(LHAInputStream* s) const { lha_input_stream_free(s); }
};
struct ReaderFree {
    void operator()(LHAReader* r) const { lha_reader_free(r); }
};
struct DecoderFree {
    void operator()(LHADecoder* d) const { lha_decoder_free(d); }
};

// The CRC-16 LHA stores for each file (polynomial 0x8005, reflected).
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned crc = n;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        table[n] = static_cast<std::uint16_t>(crc);
    }
    return table;
}();

std::uint16_t Crc16(Bytes bytes) {
    unsigned crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF];
    }
    return static_cast<std::uint16_t>(crc);
}

// A method name such as "-lh5-"; the caller hands over its five bytes.
bool IsMethod(Bytes bytes) {
    if (bytes.size() != 5 || bytes[0] != '-' || bytes[1] != 'l' || bytes[4] != '-') {
        return false;
    }
    return (bytes[2] == 'h' || bytes[2] == 'z') &&
           ((bytes[3] >= '0' && bytes[3] <= '9') || bytes[3] == 'd' || bytes[3] == 's');
}

Unpacked Error(std::string text) {
    Unpacked out;
    out.error = std::move(text);
    return out;
}

} // namespace

bool LooksLikeLhaArchive(Bytes bytes) {
    constexpr std::size_t kLevelOffset = 20;
    constexpr std::size_t kSmallestLevel2Header = 26;
    ByteReader in(bytes);
    const std::uint8_t first = in.U8();  // levels 0, 1: header size; level 2: its low byte
    const std::uint8_t second = in.U8(); // levels 0, 1: header checksum; level 2: size's high byte
    const Bytes method = in.Take(5);
    ByteReader levelField(bytes, kLevelOffset);
    const std::uint8_t level = levelField.U8();
    if (in.Failed() || levelField.Failed() || !IsMethod(method)) {
        return false;
    }
    if (level == 0 || level == 1) {
        ByteReader headerBytes(bytes, 2);
        const Bytes header = headerBytes.Take(first);
        if (first < kLevelOffset + 1 || headerBytes.Failed()) {
            return false;
        }
        unsigned sum = 0;
        for (const std::uint8_t byte : header) {
            sum += byte;
        }
        return (sum & 0xFF) == second;
    }
    if (level == 2) {
        const std::size_t headerSize = first | std::size_t{second} << 8;
        return headerSize >= kSmallestLevel2Header && headerSize <= bytes.size();
    }
    return false;
}

Unpacked UnpackLhaArchive(Bytes bytes) {
    MemoryInput input{bytes};
    const std::unique_ptr<LHAInputStream, StreamFree> stream(lha_input_stream_new(&kMemoryStream, &input));
    if (!stream) {
        return Error("out of memory while opening the LHA archive");
    }
    const std::unique_ptr<LHAReader, ReaderFree> reader(lha_reader_new(stream.get()));
    if (!reader) {
        return Error("out of memory while opening the LHA archive");
    }
    LHAFileHeader* header = nullptr;
    while ((header = lha_reader_next_file(reader.get())) != nullptr) {
        if (std::strcmp(header->compress_method, "-lhd-") != 0) {
            break;
        }
    }
    if (header == nullptr) {
        return Error("the LHA archive holds no file, or its header is damaged");
    }
    Unpacked out;
    out.method = header->compress_method;
    if (header->length > kMaxUnpackedBytes) {
        return Error("the file in the LHA archive unpacks to more than " + UnpackedLimitText());
    }
    out.bytes.resize(header->length);
    std::size_t filled = 0;
    while (filled < out.bytes.size()) {
        const std::size_t got =
            lha_reader_read(reader.get(), out.bytes.data() + filled, out.bytes.size() - filled);
        if (got == 0) {
            break;
        }
        filled += got;
    }
    if (filled != out.bytes.size() || Crc16(out.bytes) != header->crc) {
        return Error("the LHA archive is damaged: its file does not unpack to what its header says (" +
                     out.method + ")");
    }
    return out;
}

Unpacked DecodeLh5(Bytes packed, std::size_t length) {
    if (length > kMaxUnpackedBytes) {
        return Error("the packed data claims to unpack to more than " + UnpackedLimitText());
    }
    std::array<char, 6> name{'-', 'l', 'h', '5', '-', '\0'};
    LHADecoderType* type = lha_decoder_for_name(name.data());
    if (type == nullptr) {
        return Error("this build of liblhasa cannot unpack -lh5-");
    }
    MemoryInput input{packed};
    const std::unique_ptr<LHADecoder, DecoderFree> decoder(
        lha_decoder_new(type, ReadForDecoder, &input, length));
    if (!decoder) {
        return Error("out of memory while unpacking -lh5- data");
    }
    Unpacked out;
    out.method = "-lh5-";
    out.bytes.resize(length);
    std::size_t filled = 0;
    while (filled < length) {
        const std::size_t got = lha_decoder_read(decoder.get(), out.bytes.data() + filled, length - filled);
        if (got == 0) {
            break;
        }
        filled += got;
    }
    if (filled != length) {
        return Error("the -lh5- data is damaged or cut short: it unpacks to " + std::to_string(filled) +
                     " of " + std::to_string(length) + " bytes");
    }
    return out;
}

} // namespace tunes
