// SHA-256 and CRC-32 of a stream of pieces (content_hash.h).
#include "collection_index/content_hash.h"

#include <zlib.h>

#include <new>

namespace collection_index {

ContentHash::ContentHash() : context(EVP_MD_CTX_new())
{
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

void ContentHash::Add(std::span<const uint8_t> bytes)
{
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    crc = static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

std::string ContentHash::Sha256Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace collection_index
