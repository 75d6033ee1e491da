// The two hashes of a file's content and of a whole image: SHA-256 through OpenSSL's
// libcrypto (EVP) and CRC-32 through zlib, fed a piece at a time.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace collection_index {

class ContentHash {
public:
    ContentHash();
    void Add(std::span<const uint8_t> bytes);
    // The SHA-256 in lower-case hex; the hash is spent after it.
    std::string Sha256Hex();
    uint32_t Crc32() const { return crc; }

private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context;
    uint32_t crc = 0;
};

}  // namespace collection_index
