/*
 * Hashes the bytes with OpenSSL's one-shot SHA256 and spells the 32-byte digest as 64 lower-case
 * hexadecimal digits.
 */
#include "infrastructure/install/sha256.h"

#include <openssl/sha.h>

namespace vexa {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        // High nibble first, so byte 0xa7 becomes "a7".
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0f]);
    }
    return text;
}

}  // namespace vexa
