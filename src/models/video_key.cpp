#include "models/video_key.h"

#include <algorithm>
#include <array>
#include <vector>

#include "models/text.h"

namespace vexa {
namespace {

// Parameters that share buttons and trackers add to a link.
constexpr std::array<std::string_view, 14> kShareParameters = {
    "t",     "start", "si",  "from",    "feature", "utm",    "fbclid",
    "gclid", "share", "ref", "ref_src", "igshid",  "mc_cid", "mc_eid",
};

bool is_share_parameter(std::string_view item) {
    std::string name = ascii_lower(item.substr(0, item.find('=')));
    if (name.starts_with("utm_")) return true;
    return std::find(kShareParameters.begin(), kShareParameters.end(), name) != kShareParameters.end();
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
        if (item.empty() || is_share_parameter(item)) continue;
        kept += kept.empty() ? "?" : "&";
        kept.append(item);
    }
    return out + kept;
}

std::string video_key(std::string_view extractor, std::string_view id, std::string_view page) {
    std::string key = std::string(extractor) + ":";
    if (ascii_iequals(extractor, "generic"))
        key += canonical_page_address(page);
    else
        key.append(id);
    return key;
}

}  // namespace vexa
