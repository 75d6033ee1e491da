// The Teledisk reader: a .TD0 file, "TD" (normal) or "td" (advanced: everything after
// the file header LZSS-compressed with adaptive Huffman codes), rebuilt into a
// SectorImage. Written by hand for the format's own bytes; the image source calls it
// for an image whose header carries the signature and its CRC.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/image/sector_image.h"

namespace platform::host {

// Teledisk's CRC-16 (polynomial A097h, starting at 0), over the file header.
uint16_t Td0Crc(std::span<const uint8_t> bytes, uint16_t crc = 0);

// The first 12 bytes are a Teledisk file header: signature and a matching CRC.
bool IsTd0Header(std::span<const uint8_t> head);

[[nodiscard]] bool ReadTd0Image(ImageReader& in, SectorImage& out);

// The advanced compression's decoder over the bytes of `in`: 4 KiB window, adaptive
// Huffman codes for 314 symbols. Ends at the input's end (Get answers false). Every code
// decodes to some symbol and every position lies in the window, so a damaged stream
// shows as damaged records in what it decodes to. Public for its tests and fuzz target.
class Td0Decoder final : public ByteInput {
public:
    explicit Td0Decoder(ByteInput& in);
    [[nodiscard]] bool Get(uint8_t& byte) override;

    static constexpr int kWindow = 4096;
    static constexpr int kLookahead = 60;
    static constexpr int kThreshold = 2;
    static constexpr int kSymbols = 256 - kThreshold + kLookahead;
    static constexpr int kTable = kSymbols * 2 - 1;
    static constexpr int kRoot = kTable - 1;
    static constexpr uint16_t kMaxFrequency = 0x8000;

    // The adaptive Huffman tree, shared with the encoder of the tests.
    struct Tree {
        std::array<uint16_t, kTable + 1> freq{};
        std::array<int16_t, kTable + kSymbols> parent{};
        std::array<int16_t, kTable> son{};
        void Start();
        void Update(int symbol);
        void Rebuild();
    };

private:
    [[nodiscard]] bool Bit(int& bit);
    [[nodiscard]] bool Byte(int& byte);
    [[nodiscard]] bool Symbol(int& symbol);
    [[nodiscard]] bool Position(int& position);

    ByteInput& in;
    Tree tree;
    std::array<uint8_t, kWindow + kLookahead - 1> window{};
    int r = kWindow - kLookahead;
    uint32_t bits = 0;
    int bitCount = 0;
    int padding = 0;  // zero bytes fed past the input's end, to flush the last codes
    int copyFrom = 0;
    int copyLeft = 0;
    bool ended = false;
};

}  // namespace platform::host
