#include "models/video_key.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <vector>

#include "models/text.h"

namespace vexa {
namespace {

// Parameters that only ever track where a visit came from (campaign tags,
// advertisers' click ids): no server chooses what it serves by them. Any
// other parameter may choose the video ("t", "start", "id", a token, a page).
constexpr std::array<std::string_view, 10> kTrackerParameters = {
    "fbclid", "gclid", "dclid", "gbraid", "wbraid", "msclkid", "yclid", "igshid", "mc_cid", "mc_eid",
};

bool is_tracker_parameter(std::string_view item) {
    std::string name = ascii_lower(item.substr(0, item.find('=')));
    if (name.starts_with("utm_")) return true;
    return std::find(kTrackerParameters.begin(), kTrackerParameters.end(), name) != kTrackerParameters.end();
}

// Extractors whose ids are made from the link's own text (the last piece of
// its path), not taken from a site's catalogue: "s1/page.html" and
// "s2/page.html" both give "page" or "page-1". The page address tells their
// videos apart.
constexpr std::array<std::string_view, 7> kIdsFromTheLink = {
    "generic",
    "html5mediaembed",
    "camtasiaembed",
    "wordpressplaylistembed",
    "wordpressminiaudioplayerembed",
    "quotedhtml",
    "rtmp",
};

bool ids_come_from_the_link(std::string_view extractor) {
    std::string name = ascii_lower(extractor);
    return std::find(kIdsFromTheLink.begin(), kIdsFromTheLink.end(), name) != kIdsFromTheLink.end();
}

std::string sha256_hex_of(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::string canonical_page_address(std::string_view page) {
    page = page.substr(0, page.find('#'));
    auto query_at = page.find('?');
    std::string_view base = page.substr(0, query_at);

    // The scheme and the host are compared in lower case; the path as it is.
    std::string out;
    auto scheme_end = base.find("://");
    if (scheme_end != std::string_view::npos) {
        auto host_end = base.find('/', scheme_end + 3);
        out = ascii_lower(base.substr(0, host_end));
        if (host_end != std::string_view::npos) out.append(base.substr(host_end));
    } else {
        out = std::string(base);
    }
    if (query_at == std::string_view::npos) return out;

    std::string kept;
    for (auto item : split(page.substr(query_at + 1), '&')) {
        if (item.empty() || is_tracker_parameter(item)) continue;
        kept += kept.empty() ? "?" : "&";
        kept.append(item);
    }
    return out + kept;
}

std::string video_key(std::string_view extractor, std::string_view id, std::string_view page) {
    std::string key = std::string(extractor) + ":";
    if (ascii_iequals(extractor, "generic")) {
        // One video per address: its id is the address's own last piece.
        key += canonical_page_address(page);
    } else if (ids_come_from_the_link(extractor)) {
        // Several videos on one page ("page-1", "page-2"): the address, then
        // the id. The address holds no "#", so the two never run together.
        key += canonical_page_address(page) + "#";
        key.append(id);
    } else {
        key.append(id);
    }
    if (key.size() <= kMaxVideoKeyBytes) return key;
    // A key this long comes from a long link: kept as its digest.
    return std::string(extractor.substr(0, 64)) + ":sha256:" + sha256_hex_of(key);
}

std::optional<std::string> streams_key(std::string_view format_id) {
    if (format_id.empty() || format_id == "NA") return std::nullopt;
    if (format_id.size() <= kMaxStreamsKeyBytes) return std::string(format_id);
    return "sha256:" + sha256_hex_of(format_id);
}

bool same_streams(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
}

}  // namespace vexa
