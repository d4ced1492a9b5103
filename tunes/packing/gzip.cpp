#include "tunes/packing/gzip.h"

#include <limits>
#include <memory>
#include <zlib.h>

namespace tunes {

namespace {

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

std::string Name(Wrapper wrapper) {
    return wrapper == Wrapper::Gzip ? "gzip" : "zlib";
}

std::string TooLarge(Wrapper wrapper, std::size_t limit) {
    return "the " + Name(wrapper) + " data unpacks to more than " + SizeText(limit);
}

// Unpacks up to limit + 1 bytes; whether that is an error is the caller's.
Unpacked Run(Bytes bytes, Wrapper wrapper, std::size_t limit) {
    Unpacked out;
    z_stream stream{};
    // 15: a 32 KiB window; + 16: a gzip wrapper around it.
    if (inflateInit2(&stream, (wrapper == Wrapper::Gzip ? 16 : 0) + MAX_WBITS) != Z_OK) {
        out.error = "out of memory while unpacking " + Name(wrapper) + " data";
        return out;
    }
    const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    const std::string damaged = "the " + Name(wrapper) + " data is damaged";
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END && out.bytes.size() <= limit) {
        if (stream.avail_in == 0) {
            const std::size_t left = bytes.size() - consumed;
            if (left == 0) {
                out.error = "the " + Name(wrapper) + " data is cut short";
                return out;
            }
            const std::size_t take = std::min<std::size_t>(left, std::numeric_limits<uInt>::max());
            stream.next_in = const_cast<Bytef*>(bytes.data() + consumed);
            stream.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        const std::size_t have = out.bytes.size();
        const std::size_t room = std::min(kChunk, limit + 1 - have);
        out.bytes.resize(have + room);
        stream.next_out = out.bytes.data() + have;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        out.bytes.resize(have + room - stream.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            out.error = damaged + (stream.msg ? std::string(": ") + stream.msg : "");
            return out;
        }
        if (status == Z_BUF_ERROR && stream.avail_in != 0 && stream.avail_out != 0) {
            out.error = damaged;
            return out;
        }
    }
    return out;
}

} // namespace

bool LooksLikeGzip(Bytes bytes) {
    return bytes.size() >= 10 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 8 &&
           (bytes[3] & 0xE0) == 0;
}

bool LooksLikeZlib(Bytes bytes) {
    if (bytes.size() < 2) {
        return false;
    }
    const unsigned method = bytes[0] & 0x0Fu;
    const unsigned window = bytes[0] >> 4;
    const bool presetDictionary = (bytes[1] & 0x20) != 0;
    return method == 8 && window <= 7 && !presetDictionary && (bytes[0] * 256u + bytes[1]) % 31 == 0;
}

Unpacked Inflate(Bytes bytes, Wrapper wrapper, std::size_t limit) {
    Unpacked out = Run(bytes, wrapper, limit);
    if (out.error.empty() && out.bytes.size() > limit) {
        out.error = TooLarge(wrapper, limit);
    }
    if (!out.error.empty()) {
        out.bytes.clear();
    }
    return out;
}

Unpacked InflateStart(Bytes bytes, Wrapper wrapper, std::size_t count) {
    if (count == 0) {
        return {};
    }
    Unpacked out = Run(bytes, wrapper, count - 1);
    if (out.bytes.size() >= count) {
        out.error.clear();
        out.bytes.resize(count);
    } else if (out.error.empty()) {
        out.error = "the " + Name(wrapper) + " data ends before " + SizeText(count);
    }
    return out;
}

} // namespace tunes
