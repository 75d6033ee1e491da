// libarchive through dlopen: resolved once into a table of typed function pointers.

#include "platform/host/drives/libraries/archive_library.h"

#include "platform/host/drives/libraries/loaded_library.h"

namespace platform::host {
namespace {

LoadedLibrary<ArchiveLibrary>& State()
{
    static LoadedLibrary<ArchiveLibrary> loaded;
    return loaded;
}

bool ResolveAll(void* library, ArchiveLibrary& t, const char*& missing)
{
    return Resolve(library, "archive_read_new", t.readNew, missing) &&
           Resolve(library, "archive_read_free", t.readFree, missing) &&
           Resolve(library, "archive_read_support_format_7zip", t.supportFormat7zip, missing) &&
           Resolve(library, "archive_read_support_format_tar", t.supportFormatTar, missing) &&
           Resolve(library, "archive_read_support_format_raw", t.supportFormatRaw, missing) &&
           Resolve(library, "archive_read_support_filter_gzip", t.supportFilterGzip, missing) &&
           Resolve(library, "archive_read_support_filter_xz", t.supportFilterXz, missing) &&
           Resolve(library, "archive_read_support_filter_zstd", t.supportFilterZstd, missing) &&
           Resolve(library, "archive_read_support_filter_bzip2", t.supportFilterBzip2, missing) &&
           Resolve(library, "archive_read_set_read_callback", t.setReadCallback, missing) &&
           Resolve(library, "archive_read_set_seek_callback", t.setSeekCallback, missing) &&
           Resolve(library, "archive_read_set_skip_callback", t.setSkipCallback, missing) &&
           Resolve(library, "archive_read_set_callback_data", t.setCallbackData, missing) &&
           Resolve(library, "archive_read_open1", t.open1, missing) &&
           Resolve(library, "archive_read_open_fd", t.openFd, missing) &&
           Resolve(library, "archive_read_next_header", t.nextHeader, missing) &&
           Resolve(library, "archive_read_data", t.readData, missing) &&
           Resolve(library, "archive_error_string", t.errorString, missing) &&
           Resolve(library, "archive_entry_filetype", t.entryFiletype, missing) &&
           Resolve(library, "archive_entry_is_encrypted", t.entryIsEncrypted, missing) &&
           Resolve(library, "archive_entry_mtime", t.entryMtime, missing) &&
           Resolve(library, "archive_entry_pathname", t.entryPathname, missing) &&
           Resolve(library, "archive_entry_pathname_utf8", t.entryPathnameUtf8, missing) &&
           Resolve(library, "archive_entry_perm", t.entryPerm, missing) &&
           Resolve(library, "archive_entry_size", t.entrySize, missing) &&
           Resolve(library, "archive_entry_size_is_set", t.entrySizeIsSet, missing);
}

}  // namespace

const ArchiveLibrary* LoadArchiveLibrary() { return LoadOnce(State(), kArchiveLibraryFile, "libarchive", ResolveAll); }

std::string_view ArchiveLibraryFailure() { return State().failure; }

const ArchiveLibrary& Libarchive() { return State().table; }

bool ArchiveLibraryLoaded() { return State().ok; }

}  // namespace platform::host
