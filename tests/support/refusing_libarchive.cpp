// A stand-in for libarchive.so.13 for the tests: every function the drives resolve is
// the real library's (loaded from the absolute path in REAL_LIBARCHIVE), but the zstd
// filter answers as a libarchive built without libzstd does, ARCHIVE_WARN ("using an
// outside zstd program"), and with GREEDY_LIBARCHIVE=N a new reader first takes N MiB
// and touches every page of it, as a reader led on by a lying header would, failing as
// libarchive does when the memory is refused. Put first on LD_LIBRARY_PATH under the
// name libarchive.so.13.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* Real(const char* name)
{
    static void* library = [] {
        const char* path = std::getenv("REAL_LIBARCHIVE");
        void* opened = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (opened == nullptr) {
            std::fprintf(stderr, "refusing libarchive: REAL_LIBARCHIVE cannot be loaded\n");
            std::abort();
        }
        return opened;
    }();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        std::abort();
    return symbol;
}

}  // namespace

#define FORWARD(ret, name, params, args)                                      \
    extern "C" ret name params                                                \
    {                                                                         \
        static const auto real = reinterpret_cast<decltype(&::name)>(Real(#name)); \
        return real args;                                                     \
    }

FORWARD(int, archive_read_free, (struct archive * a), (a))
FORWARD(int, archive_read_support_format_7zip, (struct archive * a), (a))
FORWARD(int, archive_read_support_format_tar, (struct archive * a), (a))
FORWARD(int, archive_read_support_format_raw, (struct archive * a), (a))
FORWARD(int, archive_read_support_filter_gzip, (struct archive * a), (a))
FORWARD(int, archive_read_support_filter_xz, (struct archive * a), (a))
FORWARD(int, archive_read_support_filter_bzip2, (struct archive * a), (a))
FORWARD(int, archive_read_set_read_callback, (struct archive * a, archive_read_callback* c), (a, c))
FORWARD(int, archive_read_set_seek_callback, (struct archive * a, archive_seek_callback* c), (a, c))
FORWARD(int, archive_read_set_skip_callback, (struct archive * a, archive_skip_callback* c), (a, c))
FORWARD(int, archive_read_set_callback_data, (struct archive * a, void* d), (a, d))
FORWARD(int, archive_read_open1, (struct archive * a), (a))
FORWARD(int, archive_read_open_fd, (struct archive * a, int fd, size_t block), (a, fd, block))
FORWARD(int, archive_read_next_header, (struct archive * a, struct archive_entry** e), (a, e))
FORWARD(la_ssize_t, archive_read_data, (struct archive * a, void* b, size_t n), (a, b, n))
FORWARD(const char*, archive_error_string, (struct archive * a), (a))
FORWARD(mode_t, archive_entry_filetype, (struct archive_entry * e), (e))
FORWARD(int, archive_entry_is_encrypted, (struct archive_entry * e), (e))
FORWARD(time_t, archive_entry_mtime, (struct archive_entry * e), (e))
FORWARD(const char*, archive_entry_pathname, (struct archive_entry * e), (e))
FORWARD(const char*, archive_entry_pathname_utf8, (struct archive_entry * e), (e))
FORWARD(mode_t, archive_entry_perm, (struct archive_entry * e), (e))
FORWARD(la_int64_t, archive_entry_size, (struct archive_entry * e), (e))
FORWARD(int, archive_entry_size_is_set, (struct archive_entry * e), (e))

// What a libarchive without libzstd answers: the filter is there, through a program.
extern "C" int archive_read_support_filter_zstd(struct archive*) { return ARCHIVE_WARN; }

extern "C" struct archive* archive_read_new()
{
    static const auto real = reinterpret_cast<decltype(&::archive_read_new)>(Real("archive_read_new"));
    if (const char* greed = std::getenv("GREEDY_LIBARCHIVE")) {
        const size_t bytes = static_cast<size_t>(std::strtoull(greed, nullptr, 10)) << 20;
        void* taken = std::malloc(bytes);
        if (taken == nullptr)
            return nullptr;
        std::memset(taken, 1, bytes);
        // Kept where the compiler cannot see it go unused, so the pages are truly touched.
        static void* volatile held = nullptr;
        held = taken;
        std::free(held);
    }
    return real();
}
