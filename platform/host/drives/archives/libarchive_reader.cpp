// The owned libarchive reader of libarchive_reader.h.
#include "platform/host/drives/archives/libarchive_reader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

// How much of an entry ReadRest reads between two looks at the held signals: 64 KiB is
// a millisecond or less of any decoder's work.
constexpr size_t kRestBlock = 64 * 1024;

// Every block of input is a point where a held signal stops the reading: the library
// then fails the call in hand (see LibarchiveReader::Next).
la_ssize_t ReadBlock(struct archive*, void* data, const void** buffer)
{
    if (signals::SignalWaiting())
        return -1;
    auto* in = static_cast<ReaderInput*>(data);
    const uint64_t total = in->reader->Size();
    // Zero tells libarchive that the input has ended, while -1 above and below makes its call
    // fail.
    if (in->position >= total)
        return 0;
    // The last block is cut to what the file still holds: with a block of 64 bytes and a file of
    // 150, the reads are 64, 64 and 22.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(in->block.size(), total - in->position));
    if (!in->reader->ReadAt(in->position, {in->block.data(), n}))
        return -1;
    // The position moves only after a read that worked. The library gets a pointer into the
    // input's own block, which the next call overwrites.
    in->position += n;
    *buffer = in->block.data();
    return static_cast<la_ssize_t>(n);
}

la_int64_t SeekBlock(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto* in = static_cast<ReaderInput*>(data);
    const int64_t total = static_cast<int64_t>(in->reader->Size());
    // Base 0 serves SEEK_SET, so the offset then counts from the start of the file.
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(in->position);
    else if (whence == SEEK_END)
        base = total;
    const int64_t to = base + offset;
    if (to < 0)
        return ARCHIVE_FATAL;
    // A seek past the end stops at the end, and the returned position tells the library where it
    // landed. In a file of 1000 bytes, SEEK_END with -22 gives 978, and SEEK_CUR with 200 from 900
    // gives 1000, where ReadBlock reports the end.
    in->position = static_cast<uint64_t>(std::min(to, total));
    return static_cast<la_int64_t>(in->position);
}

la_int64_t SkipBlock(struct archive*, void* data, la_int64_t request)
{
    auto* in = static_cast<ReaderInput*>(data);
    const uint64_t total = in->reader->Size();
    // A negative request skips nothing, and the inner minimum keeps the unsigned subtraction from
    // wrapping if the position is past the end. At 900 of 1000 bytes, a request of 300 moves 100
    // and returns 100.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::max<la_int64_t>(request, 0)),
                                          total - std::min(in->position, total));
    in->position += n;
    return static_cast<la_int64_t>(n);
}

// Holds a pointer to a member of the function table, not a function, so one entry works with
// whichever ArchiveLibrary is given to Enable. The name goes into the failure text.
struct Support {
    int (*ArchiveLibrary::*enable)(struct archive*);
    const char* name;
};

Support FilterSupport(Compression compression)
{
    switch (compression) {
    case Compression::Gzip: return {&ArchiveLibrary::supportFilterGzip, "gzip"};
    case Compression::Xz: return {&ArchiveLibrary::supportFilterXz, "xz"};
    case Compression::Zstd: return {&ArchiveLibrary::supportFilterZstd, "zstd"};
    case Compression::Bzip2: break;
    case Compression::None: break;
    }
    // None would end here too, so Make asks for a filter only when the compression is not None.
    return {&ArchiveLibrary::supportFilterBzip2, "bzip2"};
}

Support FormatSupport(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::SevenZip: return {&ArchiveLibrary::supportFormat7zip, "the 7z format"};
    case ArchiveFormat::Tar: return {&ArchiveLibrary::supportFormatTar, "the tar format"};
    case ArchiveFormat::Raw: break;
    }
    return {&ArchiveLibrary::supportFormatRaw, "the raw format"};
}

// Enables one format or filter; false with `failure` naming it when the library refuses.
bool Enable(const ArchiveLibrary& library, struct archive* a, const Support& support, std::string& failure)
{
    const int rc = (library.*support.enable)(a);
    // ARCHIVE_WARN counts as a refusal as well: libarchive returns it when the filter would have
    // to run an external program.
    if (rc == ARCHIVE_OK)
        return true;
    failure = support.name;
    failure += rc == ARCHIVE_WARN ? " could be read by libarchive only through an outside program"
                                  : " is not built into libarchive";
    return false;
}

}  // namespace

// The handle is taken out of the other reader so that only one of them frees it. The rest buffer
// stays behind, since ReadRest sizes its own when needed.
LibarchiveReader::LibarchiveReader(LibarchiveReader&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), library(other.library), decodes(other.decodes),
      entryOpen(std::exchange(other.entryOpen, false))
{
}

LibarchiveReader& LibarchiveReader::operator=(LibarchiveReader&& other) noexcept
{
    if (this != &other) {
        // The old handle must be freed before the library pointer is replaced, because Reset frees
        // it through that pointer.
        Reset();
        handle = std::exchange(other.handle, nullptr);
        library = other.library;
        decodes = other.decodes;
        entryOpen = std::exchange(other.entryOpen, false);
    }
    return *this;
}

void LibarchiveReader::Reset()
{
    if (handle != nullptr)
        library->readFree(handle);
    handle = nullptr;
    entryOpen = false;
}

// Starts afresh on each call, so a reader can be made again after use. Every failure leaves the
// handle null, which the open calls, Next and Read check for.
bool LibarchiveReader::Make(std::initializer_list<ArchiveFormat> formats, Compression compression,
                            std::string& failure, const ArchiveLibrary* with)
{
    Reset();
    library = with != nullptr ? with : LoadArchiveLibrary();
    if (library == nullptr) {
        failure = ArchiveLibraryFailure();
        return false;
    }
    handle = library->readNew();
    if (handle == nullptr) {
        failure = "no memory for the archive reader";
        return false;
    }
    for (const ArchiveFormat format : formats)
        if (!Enable(*library, handle, FormatSupport(format), failure)) {
            Reset();
            return false;
        }
    if (compression != Compression::None && !Enable(*library, handle, FilterSupport(compression), failure)) {
        Reset();
        return false;
    }
    // Records whether passing over an entry costs decoding. A 7z compresses inside the format, so
    // it counts even with no outer filter; a plain tar does not, and Next leaves its skipping to
    // the library.
    decodes = compression != Compression::None ||
              std::find(formats.begin(), formats.end(), ArchiveFormat::SevenZip) != formats.end();
    return true;
}

bool LibarchiveReader::OpenFd(int fd, size_t blockBytes, std::string& failure)
{
    if (handle == nullptr)
        return false;
    if (library->openFd(handle, fd, blockBytes) != ARCHIVE_OK) {
        // The text must be fetched before Reset, since it comes from the handle that Reset frees.
        failure = Error("the archive cannot be opened");
        Reset();
        return false;
    }
    return true;
}

// The library keeps a pointer to the input, so the input must stay alive and in place for as long
// as entries are read.
bool LibarchiveReader::OpenInput(ReaderInput& input, std::string& failure)
{
    if (handle == nullptr || input.reader == nullptr)
        return false;
    library->setReadCallback(handle, ReadBlock);
    library->setSeekCallback(handle, SeekBlock);
    library->setSkipCallback(handle, SkipBlock);
    library->setCallbackData(handle, &input);
    // Set before open1, which may already call ReadBlock to recognise the format.
    input.position = 0;
    if (library->open1(handle) != ARCHIVE_OK) {
        failure = Error("the archive cannot be opened");
        Reset();
        return false;
    }
    return true;
}

ArchiveStep LibarchiveReader::Next(struct archive_entry*& entry)
{
    if (handle == nullptr)
        return ArchiveStep::Damaged;
    // ReadRest returns false only for a held signal, so a stop is reported as Damaged here.
    if (entryOpen && decodes && !ReadRest())
        return ArchiveStep::Damaged;
    const int rc = library->nextHeader(handle, &entry);
    // A header read with a warning is still a usable entry.
    entryOpen = rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
    if (entryOpen)
        return ArchiveStep::Entry;
    return rc == ARCHIVE_EOF ? ArchiveStep::End : ArchiveStep::Damaged;
}

// The library would decode the rest in one call of its own, deaf to signals for as long
// as the bytes take (785 bytes of bzip2 hold a GiB of zeros): read here instead, with a
// look at the held signals between blocks. Damage met on the way is left to the next
// header, as the library's own skip would leave it.
bool LibarchiveReader::ReadRest()
{
    if (rest.empty())
        rest.resize(kRestBlock);
    for (;;) {
        if (signals::SignalWaiting())
            return false;
        if (library->readData(handle, rest.data(), rest.size()) <= 0)
            return true;
    }
}

ptrdiff_t LibarchiveReader::Read(std::span<uint8_t> out)
{
    if (handle == nullptr)
        return -1;
    const la_ssize_t got = library->readData(handle, out.data(), out.size());
    // At the end of the data or on an error nothing is left to drain, so Next goes straight to the
    // next header.
    if (got <= 0)
        entryOpen = false;
    return got < 0 ? -1 : static_cast<ptrdiff_t>(got);
}

// One read may return less than asked, so it repeats until the span is full: 512 bytes may come as
// 300 and then 212. An end or an error just gives a shorter length, and the two cannot be told
// apart from it.
size_t LibarchiveReader::ReadHead(std::span<uint8_t> out)
{
    size_t length = 0;
    while (length < out.size()) {
        const ptrdiff_t got = Read(out.subspan(length));
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    return length;
}

std::string LibarchiveReader::Error(std::string_view otherwise) const
{
    const char* text = handle != nullptr ? library->errorString(handle) : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : std::string(otherwise);
}

}  // namespace platform::host
