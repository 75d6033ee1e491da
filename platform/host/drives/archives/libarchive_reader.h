// The one libarchive reader: owns its `struct archive` and frees it exactly once (when it
// goes, is reset, or another reader is moved into it). It is made with the formats and
// filters its container needs, each enabled by name and every result checked: a format
// or filter not built into the library answers ARCHIVE_FATAL, and one the library could
// only run as an outside program answers ARCHIVE_WARN; either refuses the reader with
// the name of what could not be enabled, so that no outside program is ever started.
// The 7z/tar source of a drive of files, the listing of archives of images, and the
// streams of compressed images all read through it. No call of it decodes much at once
// without a look at the held signals: one that waits fails the read in hand (see Next).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/libraries/archive_library.h"

namespace platform::host {

// What a reader is made to read.
enum class ArchiveFormat : uint8_t { SevenZip, Tar, Raw };

// A single-file compression, or None: the one filter a reader of a file so compressed
// enables (an uncompressed tar or 7z needs none).
enum class Compression : uint8_t { None, Gzip, Xz, Zstd, Bzip2 };

// Where a walk of the entries stands after Next.
enum class ArchiveStep : uint8_t { Entry, End, Damaged };

// An ImageReader as a reader's input: positioned reads a block at a time. The caller
// keeps it (and its reader) as long as the reader reads from it.
struct ReaderInput {
    explicit ReaderInput(size_t blockBytes = 64 * 1024) : block(blockBytes) {}
    ImageReader* reader = nullptr;
    uint64_t position = 0;
    std::vector<uint8_t> block;
};

class LibarchiveReader {
public:
    LibarchiveReader() = default;
    ~LibarchiveReader() { Reset(); }
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;
    LibarchiveReader(LibarchiveReader&& other) noexcept;
    LibarchiveReader& operator=(LibarchiveReader&& other) noexcept;

    // A new reader of `formats` with the filter of `compression`, through `library`
    // (the loaded table when none is given). False, with `failure` saying why, when the
    // library cannot be loaded, no reader can be made, or the format or filter cannot be
    // enabled.
    // A 7z among `formats` or a filter makes Next read an entry's rest rather than skip it.
    [[nodiscard]] bool Make(std::initializer_list<ArchiveFormat> formats, Compression compression,
                            std::string& failure, const ArchiveLibrary* library = nullptr);
    // Opens the made reader on descriptor `fd` (which the caller keeps open as long as
    // the reader), read in blocks of `blockBytes`; false with `failure` when its first
    // bytes are of no enabled format. The reader is freed on a failure.
    [[nodiscard]] bool OpenFd(int fd, size_t blockBytes, std::string& failure);
    // Opens the made reader on `input` from its first byte; false with `failure` when its
    // first bytes are of no enabled format. The reader is freed on a failure.
    [[nodiscard]] bool OpenInput(ReaderInput& input, std::string& failure);

    // The next entry's header; a warning counts as an entry. Where stepping over the
    // rest of the entry before would decode it (a 7z, or any archive under a filter),
    // that rest is read here a block at a time, so that a held signal stops the walk:
    // Damaged then, with signals::SignalWaiting() telling it from damage. A plain tar's
    // rest is skipped as the library skips it (a seek).
    [[nodiscard]] ArchiveStep Next(struct archive_entry*& entry);
    // Up to out.size() next bytes of the entry the reader stands at: their count, 0 at
    // its end, -1 on a failure.
    [[nodiscard]] ptrdiff_t Read(std::span<uint8_t> out);
    // Up to out.size() first bytes of the entry, as many reads as it takes: their count.
    size_t ReadHead(std::span<uint8_t> out);
    // The library's words for the last failure, or `otherwise`.
    std::string Error(std::string_view otherwise) const;

    const ArchiveLibrary& Library() const { return *library; }
    explicit operator bool() const { return handle != nullptr; }
    // Frees the reader, if any.
    void Reset();

private:
    [[nodiscard]] bool ReadRest();

    struct archive* handle = nullptr;
    const ArchiveLibrary* library = nullptr;
    bool decodes = false;       // stepping over an entry's bytes means decoding them
    bool entryOpen = false;     // an entry stands with bytes not yet read
    std::vector<uint8_t> rest;  // where ReadRest puts what it reads, made at its first use
};

}  // namespace platform::host
