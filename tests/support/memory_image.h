// An image held in memory as the image drive's reader: a test damages it byte by byte,
// a fuzz target reads its input through it without a file.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/host/drives/bytes/image_reader.h"

namespace test_support {

class MemoryImage final : public platform::host::ImageReader {
public:
    explicit MemoryImage(std::vector<uint8_t> image) : bytes(std::move(image)) {}
    uint64_t Size() override { return bytes.size(); }
    bool ReadAt(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset > bytes.size() || out.size() > bytes.size() - offset)
            return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    }
    std::vector<uint8_t> bytes;
};

}  // namespace test_support
