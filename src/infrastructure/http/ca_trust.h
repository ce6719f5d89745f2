#pragma once

#include <optional>
#include <string>

namespace vexa {

// The certificates a client trusts when VEXA_TEST_CA_FILE names a file: the
// system's bundle followed by that file, as one PEM text. Nothing when the
// variable is unset, so the system's trust is used as it is. This only ever
// adds trust; certificate checks stay on.
std::optional<std::string> extra_trust_bundle();

}  // namespace vexa
