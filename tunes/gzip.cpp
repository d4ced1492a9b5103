#include "tunes/gzip.h"

#include <limits>
#include <memory>
#include <zlib.h>

namespace tunes {

namespace {

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

std::string TooLarge(std::size_t limit) {
    return "the gzip data unpacks to more than " + SizeText(limit);
}

} // namespace

bool LooksLikeGzip(Bytes bytes) {
    return bytes.size() >= 10 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 8 &&
           (bytes[3] & 0xE0) == 0;
}

Unpacked Gunzip(Bytes bytes, std::size_t limit) {
    Unpacked out;
    z_stream stream{};
    // 16 + 15: a gzip wrapper around a deflate stream with a 32 KiB window.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        out.error = "out of memory while unpacking gzip data";
        return out;
    }
    const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            const std::size_t left = bytes.size() - consumed;
            if (left == 0) {
                out.error = "the gzip data is cut short";
                return out;
            }
            const std::size_t take = std::min<std::size_t>(left, std::numeric_limits<uInt>::max());
            stream.next_in = const_cast<Bytef*>(bytes.data() + consumed);
            stream.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        const std::size_t have = out.bytes.size();
        if (have >= limit) {
            out.error = TooLarge(limit);
            out.bytes.clear();
            return out;
        }
        const std::size_t room = std::min(kChunk, limit + 1 - have);
        out.bytes.resize(have + room);
        stream.next_out = out.bytes.data() + have;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        out.bytes.resize(have + room - stream.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            out.error =
                std::string("the gzip data is damaged") + (stream.msg ? std::string(": ") + stream.msg : "");
            out.bytes.clear();
            return out;
        }
        if (status == Z_BUF_ERROR && stream.avail_in != 0 && stream.avail_out != 0) {
            out.error = "the gzip data is damaged";
            out.bytes.clear();
            return out;
        }
    }
    if (out.bytes.size() > limit) {
        out.error = TooLarge(limit);
        out.bytes.clear();
    }
    return out;
}

} // namespace tunes
