// Forward decoding with everything decoded kept: reads ahead of the decoded part pull
// the stream on, reads behind it copy. The spill file is opened with O_TMPFILE (or made
// and unlinked at once), so nothing is left behind whatever way the program ends.
#include "platform/host/drives/bytes/stream_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

int OpenSpill(const std::string& dir)
{
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string pattern = dir + "/zdos-image-XXXXXX";
    const int made = ::mkstemp(pattern.data());
    if (made >= 0)
        ::unlink(pattern.c_str());
    return made;
}

}  // namespace

StreamImage::~StreamImage() { Close(); }

void StreamImage::Close()
{
    stream.reset();
    stated.reset();
    memory.clear();
    memory.shrink_to_fit();
    spill.Close();
    produced = 0;
    ended = false;
    failure.clear();
}

void StreamImage::Fail(std::string_view why)
{
    if (failure.empty())
        failure = why;
}

bool StreamImage::Open(std::unique_ptr<ByteStream> source)
{
    Close();
    stream = std::move(source);
    stated = stream->StatedSize();
    if (stated && *stated > kMaxBytes) {
        Fail("the image is larger than 2 GiB");
        return false;
    }
    return true;
}

uint64_t StreamImage::Size()
{
    if (ended)
        return produced;
    return stated ? *stated : kMaxBytes;
}

bool StreamImage::Keep(std::span<const uint8_t> bytes)
{
    const size_t inMemory = produced < kMemoryBytes ? std::min<size_t>(bytes.size(), kMemoryBytes - produced) : 0;
    // The whole memory part at once, whatever the stream states: only the pages written
    // are ever touched, and the part never moves, where growing it step by step copied
    // it over again (a tenth of the time of cataloguing a zipped floppy).
    if (inMemory > 0 && memory.capacity() == 0)
        memory.reserve(kMemoryBytes);
    memory.insert(memory.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(inMemory));
    bytes = bytes.subspan(inMemory);
    produced += inMemory;
    if (bytes.empty())
        return true;
    if (!spill)
        spill.Reset(OpenSpill(spillFolder));
    if (!spill) {
        Fail("no temporary file for the image");
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = RetryOnInterrupt([&] {
            return ::pwrite(spill.Get(), bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(produced - kMemoryBytes + done));
        });
        if (put <= 0) {
            Fail("the temporary file of the image cannot be written");
            return false;
        }
        done += static_cast<size_t>(put);
    }
    produced += bytes.size();
    return true;
}

bool StreamImage::Produce(uint64_t upTo)
{
    if (chunk.empty())
        chunk.resize(kChunkBytes);
    const uint64_t limit = Size();
    while (produced < upTo && !ended) {
        if (!failure.empty() || stream == nullptr)
            return false;
        // A held signal stops the decoding between chunks (each a millisecond or less of
        // work), as a failed read but with no failure kept: a read after it goes on from
        // here.
        if (signals::SignalWaiting())
            return false;
        // Never asked for more than the stated size; at that size one more read checks
        // that the stream ends there (and so its CRC).
        // As far as the read reaches (a sector at least), so that a capture of a
        // floppy's boot sector, FATs and root decodes those sectors and no more.
        size_t want = static_cast<size_t>(std::clamp<uint64_t>(upTo - produced, 512, chunk.size()));
        if (produced < limit)
            want = static_cast<size_t>(std::min<uint64_t>(want, limit - produced));
        const ptrdiff_t got = stream->Read(std::span(chunk.data(), want));
        if (got < 0) {
            Fail(stream->Failure().empty() ? "the image cannot be decoded" : stream->Failure());
            return false;
        }
        if (got == 0) {
            ended = true;
            if (stated && produced != *stated) {
                Fail("the data ends before its stated size");
                return false;
            }
            break;
        }
        if (produced >= limit) {
            Fail(stated ? "the data runs past its stated size" : "the image is larger than 2 GiB");
            return false;
        }
        if (!Keep(std::span(chunk.data(), static_cast<size_t>(got))))
            return false;
        // The last byte of a stated size: see the end now, so that a CRC failure is
        // found by the read that reaches it.
        if (stated && produced == *stated) {
            uint8_t extra = 0;
            const ptrdiff_t more = stream->Read(std::span(&extra, 1));
            if (more < 0) {
                Fail(stream->Failure().empty() ? "the image cannot be decoded" : stream->Failure());
                return false;
            }
            if (more > 0) {
                Fail("the data runs past its stated size");
                return false;
            }
            ended = true;
        }
    }
    if (produced < upTo)
        return false;
    // A stream of no stated size: one byte more is decoded, so that the read that
    // reaches its last byte also meets its end, and so its checks.
    if (!stated && !ended && failure.empty())
        return PeekEnd(limit);
    return true;
}

bool StreamImage::PeekEnd(uint64_t limit)
{
    uint8_t extra = 0;
    const ptrdiff_t more = stream->Read(std::span(&extra, 1));
    if (more < 0) {
        Fail(stream->Failure().empty() ? "the image cannot be decoded" : stream->Failure());
        return false;
    }
    if (more == 0) {
        ended = true;
        return true;
    }
    if (produced >= limit) {
        Fail("the image is larger than 2 GiB");
        return false;
    }
    return Keep(std::span(&extra, 1));
}

bool StreamImage::Copy(uint64_t offset, std::span<uint8_t> out)
{
    size_t done = 0;
    if (offset < memory.size()) {
        done = static_cast<size_t>(std::min<uint64_t>(out.size(), memory.size() - offset));
        std::memcpy(out.data(), memory.data() + offset, done);
    }
    while (done < out.size()) {
        const ssize_t got = RetryOnInterrupt([&] {
            return ::pread(spill.Get(), out.data() + done, out.size() - done,
                           static_cast<off_t>(offset + done - kMemoryBytes));
        });
        if (got <= 0) {
            Fail("the temporary file of the image cannot be read");
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool StreamImage::ReadAt(uint64_t offset, std::span<uint8_t> out)
{
    if (offset > kMaxBytes || out.size() > kMaxBytes - offset)
        return false;
    const uint64_t end = offset + out.size();
    if (end > produced && !Produce(end))
        return false;
    return Copy(offset, out);
}

}  // namespace platform::host
