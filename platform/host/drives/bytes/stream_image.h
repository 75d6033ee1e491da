// An image that only a decoder can give, front to back: a compressed image or a member
// of an archive, as an ImageReader. Bytes are decoded forward only as far as a read
// reaches (and one byte more, so that a read that reaches the stream's last byte meets
// its end and its checks); what was decoded is kept (the first 4 MiB in memory, the rest in an unlinked
// temporary file), so a read further back costs no new decoding. Nothing is allocated
// by a size the container states. A held signal stops the decoding (the read fails,
// Failure() stays empty and the next read goes on). The image source makes one per such
// image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/run/file_descriptor.h"

namespace platform::host {

// A decoder's output, front to back.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to out.size() next bytes: their count, 0 at the end (after the container's own
    // checks, such as a CRC, have passed), -1 on a failure, with Failure() saying why.
    [[nodiscard]] virtual ptrdiff_t Read(std::span<uint8_t> out) = 0;
    virtual std::string_view Failure() const = 0;
    // The size the container states for the bytes, if it states one.
    virtual std::optional<uint64_t> StatedSize() const = 0;
};

class StreamImage final : public ImageReader {
public:
    static constexpr size_t kMemoryBytes = 4u << 20;
    // The largest image taken: a hard disk of 2 GiB.
    static constexpr uint64_t kMaxBytes = uint64_t{2} << 30;

    // Bytes past the memory part go to an unnamed file in `spillFolder` (the settings'
    // temporary folder).
    explicit StreamImage(std::string spillFolder = "/tmp") : spillFolder(std::move(spillFolder)) {}
    StreamImage(const StreamImage&) = delete;
    StreamImage& operator=(const StreamImage&) = delete;
    ~StreamImage() override;

    // Takes the stream; false (Failure() set) when its stated size is over the bound.
    [[nodiscard]] bool Open(std::unique_ptr<ByteStream> stream);
    void Close();

    uint64_t Size() override;
    [[nodiscard]] bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool SizeIsBound() const override { return !ended && !stated; }
    std::string_view Failure() const override { return failure; }
    // Bytes decoded so far, for the tests of the bound.
    uint64_t Decoded() const { return produced; }

private:
    [[nodiscard]] bool Produce(uint64_t upTo);
    [[nodiscard]] bool PeekEnd(uint64_t limit);
    [[nodiscard]] bool Keep(std::span<const uint8_t> bytes);
    [[nodiscard]] bool Copy(uint64_t offset, std::span<uint8_t> out);
    void Fail(std::string_view why);

    std::unique_ptr<ByteStream> stream;
    std::optional<uint64_t> stated;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> chunk;
    FileDescriptor spill;
    uint64_t produced = 0;
    bool ended = false;
    std::string failure;
    std::string spillFolder;
};

}  // namespace platform::host
