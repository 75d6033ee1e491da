// libarchive, loaded at its first use: ARKIV and FOLIOS start without it and its chain
// of libraries (libxml2, ICU, nettle and more, most of a start's time), and only a drive
// that reads a 7z, a tar or a single-file compression (gzip, xz, zstd, bzip2) loads it.
// The formats are told by their magic bytes without it. Each entry of the table has the
// type of the declaration in <archive.h>, so the compiler checks every call.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string_view>

namespace platform::host {

// The file loaded; the package depends on the library that installs it.
inline constexpr const char* kArchiveLibraryFile = "libarchive.so.13";

struct ArchiveLibrary {
    decltype(&::archive_read_new) readNew;
    decltype(&::archive_read_free) readFree;
    decltype(&::archive_read_support_format_7zip) supportFormat7zip;
    decltype(&::archive_read_support_format_tar) supportFormatTar;
    decltype(&::archive_read_support_format_raw) supportFormatRaw;
    decltype(&::archive_read_support_filter_gzip) supportFilterGzip;
    decltype(&::archive_read_support_filter_xz) supportFilterXz;
    decltype(&::archive_read_support_filter_zstd) supportFilterZstd;
    decltype(&::archive_read_support_filter_bzip2) supportFilterBzip2;
    decltype(&::archive_read_set_read_callback) setReadCallback;
    decltype(&::archive_read_set_seek_callback) setSeekCallback;
    decltype(&::archive_read_set_skip_callback) setSkipCallback;
    decltype(&::archive_read_set_callback_data) setCallbackData;
    decltype(&::archive_read_open1) open1;
    decltype(&::archive_read_open_fd) openFd;
    decltype(&::archive_read_next_header) nextHeader;
    decltype(&::archive_read_data) readData;
    decltype(&::archive_error_string) errorString;
    decltype(&::archive_entry_filetype) entryFiletype;
    decltype(&::archive_entry_is_encrypted) entryIsEncrypted;
    decltype(&::archive_entry_mtime) entryMtime;
    decltype(&::archive_entry_pathname) entryPathname;
    decltype(&::archive_entry_pathname_utf8) entryPathnameUtf8;
    decltype(&::archive_entry_perm) entryPerm;
    decltype(&::archive_entry_size) entrySize;
    decltype(&::archive_entry_size_is_set) entrySizeIsSet;
};

// The table, the library loaded at the first call (later calls answer the same); none
// when it cannot be loaded or lacks a function.
const ArchiveLibrary* LoadArchiveLibrary();

// Why the last LoadArchiveLibrary gave none: "libarchive could not be loaded (...)".
std::string_view ArchiveLibraryFailure();

// The loaded table; only after LoadArchiveLibrary gave one (a reader exists).
const ArchiveLibrary& Libarchive();

// True once the library is loaded into the process.
bool ArchiveLibraryLoaded();

}  // namespace platform::host
