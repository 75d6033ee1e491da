// The check of stream_check.h: a block of the file at a time, the decoded bytes dropped,
// a waiting signal looked at before each block.
#include "platform/host/drives/archives/stream_check.h"

#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/host/drives/libraries/codec_handles.h"
#include "platform/host/drives/libraries/codec_library.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

constexpr size_t kBlockBytes = 64 * 1024;

StreamCheck Interrupted(std::string& failure)
{
    failure = "the check of the compressed data was cut short";
    return StreamCheck::Interrupted;
}

bool IsGzipMember(ImageReader& file, uint64_t at)
{
    std::array<uint8_t, 2> magic{};
    return file.Size() - at >= magic.size() && file.ReadAt(at, magic) && magic[0] == 0x1F && magic[1] == 0x8B;
}

// Every member of a gzip file in turn (a file may hold several, one after the other, as
// libarchive reads it); whatever follows the last member that is no gzip member is not
// looked at, as libarchive does not.
StreamCheck CheckGzip(ImageReader& file, std::string& failure)
{
    const ZlibLibrary* zlib = LoadZlib();
    if (zlib == nullptr) {
        failure = CodecLibraryFailure();
        return StreamCheck::Damaged;
    }
    ZlibInflater inflater;
    z_stream& z = inflater.Stream();
    // 16 + the window bits: a gzip wrapper, whose trailer zlib compares.
    if (!inflater.Start(16 + MAX_WBITS)) {
        failure = "no memory for the gzip check";
        return StreamCheck::Damaged;
    }
    std::vector<uint8_t> in(kBlockBytes);
    std::vector<uint8_t> out(kBlockBytes);
    const uint64_t size = file.Size();
    uint64_t next = 0;  // the file's next byte not yet handed to zlib
    for (;;) {
        if (signals::SignalWaiting())
            return Interrupted(failure);
        if (z.avail_in == 0) {
            if (next == size) {
                failure = "the gzip data ends early";
                return StreamCheck::Damaged;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), size - next));
            if (!file.ReadAt(next, std::span(in).first(n))) {
                failure = "the gzip data cannot be read";
                return StreamCheck::Damaged;
            }
            next += n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = zlib->inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            const uint64_t after = next - z.avail_in;
            if (!IsGzipMember(file, after))
                return StreamCheck::Sound;
            if (!inflater.Start(16 + MAX_WBITS)) {
                failure = "the gzip check cannot go on";
                return StreamCheck::Damaged;
            }
            next = after;
            z.avail_in = 0;
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            failure = "the gzip data is damaged";
            if (z.msg != nullptr)
                failure.append(" (").append(z.msg).append(")");
            return StreamCheck::Damaged;
        }
    }
}

StreamCheck CheckThroughLibarchive(ImageReader& file, Compression compression, std::string& failure)
{
    ReaderInput input(kBlockBytes);
    input.reader = &file;
    LibarchiveReader reader;
    struct archive_entry* entry = nullptr;
    if (!reader.Make({ArchiveFormat::Raw}, compression, failure) || !reader.OpenInput(input, failure))
        return StreamCheck::Damaged;
    if (reader.Next(entry) != ArchiveStep::Entry) {
        failure = reader.Error("the compressed data is damaged");
        return StreamCheck::Damaged;
    }
    std::vector<uint8_t> out(kBlockBytes);
    for (;;) {
        if (signals::SignalWaiting())
            return Interrupted(failure);
        const ptrdiff_t got = reader.Read(out);
        if (got == 0)
            return StreamCheck::Sound;
        if (got < 0) {
            failure = reader.Error("the compressed data is damaged");
            return StreamCheck::Damaged;
        }
    }
}

}  // namespace

StreamCheck CheckCompressedStream(ImageReader& file, Compression compression, std::string& failure)
{
    switch (compression) {
    case Compression::None: return StreamCheck::Sound;
    case Compression::Gzip: return CheckGzip(file, failure);
    case Compression::Xz:
    case Compression::Zstd:
    case Compression::Bzip2: break;
    }
    return CheckThroughLibarchive(file, compression, failure);
}

}  // namespace platform::host
