/*
 * Serves the page's front-end files out of a table of Brotli-compressed entries. serve_asset cuts
 * off the query and fragment and a trailing slash, percent-decodes the path and normalizes its
 * separators into a key. It then tries the key, the key with ".html", the key's index.html and
 * finally the root index.html. lookup_asset scans the table in order and decompresses the first
 * match, and content_type_for picks the type from the matched candidate's extension.
 */
#include "infrastructure/assets/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <vector>

namespace vexa {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Feeds the input in blocks of at most 4096 bytes and drains each into a 4096-byte buffer until
// the decoder stops asking for more output; a stream that ends before the decoder reports success
// yields nothing.
std::optional<std::string> decompress(std::span<const std::uint8_t> input) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    constexpr std::size_t kBlock = 4096;
    std::string output;
    std::array<std::uint8_t, kBlock> buffer{};
    std::size_t offset = 0;
    while (true) {
        std::size_t chunk = std::min(kBlock, input.size() - offset);
        const std::uint8_t* next_in = input.data() + offset;
        std::size_t available_in = chunk;
        BrotliDecoderResult result;
        do {
            std::uint8_t* next_out = buffer.data();
            std::size_t available_out = buffer.size();
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                   &next_out, nullptr);
            output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Offset advances only by the bytes the decoder took, so the next block starts at the
        // first byte it left.
        offset += chunk - available_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return output;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (offset >= input.size()) return std::nullopt;  // truncated stream
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' not followed by two hex digits, such as "%zz" or a trailing "%4", is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// "/a\\b//c/" -> "/a/b/c": the key form of a request path.
std::string key_for(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    // The loop runs once past the last separator so the final segment is taken; empty segments are
    // skipped, and an empty path gives an empty key.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            key.push_back('/');
            key.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return key;
}

}  // namespace

std::optional<std::string> lookup_asset(AssetTable table, std::string_view key) {
    for (const auto& asset : table)
        if (asset.key == key) return decompress(asset.compressed);
    return std::nullopt;
}

std::string content_type_for(std::string_view key) {
    auto ends_with = [&](std::string_view suffix) { return key.ends_with(suffix); };
    if (ends_with(".html")) return "text/html";
    if (ends_with(".js") || ends_with(".mjs")) return "text/javascript";
    if (ends_with(".css")) return "text/css";
    if (ends_with(".svg")) return "image/svg+xml";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".json")) return "application/json";
    if (ends_with(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

AssetResponse serve_asset(AssetTable table, std::string_view request_path) {
    // For "/docs/?x=1" the path becomes "/docs", relative becomes "docs" and the key "/docs", so
    // the candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html". Decoding
    // after the cut means "%3F" stays part of the path.
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string_view relative = decoded;
    if (relative.empty())
        relative = "index.html";
    else if (relative.front() == '/')
        relative.remove_prefix(1);

    std::string key = key_for(relative);
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto body = lookup_asset(table, candidate))
            return AssetResponse{200, content_type_for(candidate), std::move(*body)};
    }
    // Reached only when even the root index.html is absent from the table or fails to decompress.
    return AssetResponse{500, "text/plain", "asset not found: " + std::string(relative)};
}

}  // namespace vexa
