// The members of an LZH archive of DOS files (header levels 0, 1 and 2), read through
// liblhasa: the top level in header order, names as stored, the DOS time and date words
// of a level 0 or 1 header as stored (a level 2 header's Unix time packed as local
// time), the stored attribute; members decoded by liblhasa's decoders with their CRC
// checked. The drive factory makes one for an LZH archive with no disk image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/libraries/codec_handles.h"
#include "platform/host/drives/members/member_drive.h"
#include "platform/host/names/code_page.h"

namespace platform::host {

class LzhSource final : public MemberSource {
public:
    // `start`: where the archive's first header lies (past a self-extractor's program).
    explicit LzhSource(const CodePage& codePage = DefaultCodePage(), uint64_t start = 0)
        : codePage(&codePage), start(start)
    {
    }
    LzhSource(const LzhSource&) = delete;
    LzhSource& operator=(const LzhSource&) = delete;

    [[nodiscard]] bool List(ImageReader& reader, MemberList& list) override;
    [[nodiscard]] bool Start(const MemberList& list, size_t index) override;
    [[nodiscard]] ptrdiff_t Read(std::span<uint8_t> out) override;
    [[nodiscard]] bool Finish() override;
    // Said when liblhasa cannot be loaded or a header's extended headers exceed 64 KiB;
    // a damaged archive says nothing.
    [[nodiscard]] std::string_view ListFailure() const override { return failure; }
    std::string Format() const override { return "LZH"; }
    // The method as the header names it ("-lh5-"); no CRC-32, since an LZH header
    // states a CRC-16.
    [[nodiscard]] MemberFacts StoredFacts(const MemberList& list, size_t index) override;

    // Where the compressed bytes of the member being read lie, and how far they are read.
    struct Packed {
        ImageReader* reader = nullptr;
        uint64_t position = 0;
        uint64_t end = 0;
    };

private:
    struct Stored {
        uint64_t dataOffset = 0;
        uint64_t packedLength = 0;
        uint16_t crc = 0;
        char method[6] = {};
    };
    void EndMember();

    const CodePage* codePage;
    uint64_t start = 0;
    ImageReader* reader = nullptr;
    std::vector<Stored> stored;
    Packed packed;
    LhasaDecoderHandle decoder;  // decodes the member being read
    std::string failure;
    uint16_t expectedCrc = 0;
};

// True when the file starts with an LZH header of level 0, 1 or 2.
bool LooksLikeLzh(ImageReader& reader);

// Where an LZH archive begins inside a program that carries one (a self-extractor), as
// the LZH tools find it: the first place in the file's first 64 KiB where a sound header
// begins, "-lh?-" or "-lz?-" at its place, level 0, 1 or 2, and its checksum (levels 0
// and 1) or its header CRC (level 2) matching. None when there is no such header.
std::optional<uint64_t> FindLzhInProgram(ImageReader& reader);

}  // namespace platform::host
