// A library loaded with dlopen at its first use and resolved once into a table of typed
// function pointers: libarchive (archive_library) and the codecs beneath the archive
// drives (codec_library) are loaded this way, so that a start maps none of them. The
// one load runs under std::call_once, so threads that reach a library together (the
// catalogue's workers) load it once and all see the finished table; a later call costs
// one atomic load, which a single-threaded DOS program does not notice.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace platform::host {

// What one load came to: the table when `ok`, else why not. Written only inside the
// once; `ok` is atomic so that a thread may ask whether the library is loaded while
// another is loading it.
template <typename Table>
struct LoadedLibrary {
    std::once_flag once;
    std::atomic<bool> ok = false;
    Table table{};
    std::string failure;
};

// Resolves `name` into `slot` with the slot's own type; false (and `missing` the name)
// when the library lacks it.
template <typename Function>
bool Resolve(void* library, const char* name, Function& slot, const char*& missing)
{
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        missing = name;
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

// Loads `file` into `state` at the first call, every function resolved by
// `resolve(library, table, missing)`; later calls answer the same. The table, or none
// with the failure "`shown` could not be loaded (why)". Safe for threads: one thread
// loads, the others wait for it.
template <typename Table, typename ResolveAll>
const Table* LoadOnce(LoadedLibrary<Table>& state, const char* file, const char* shown, ResolveAll resolve)
{
    std::call_once(state.once, [&] {
        void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        const char* missing = nullptr;
        if (library == nullptr) {
            const char* why = dlerror();
            state.failure = std::string(shown) + " could not be loaded (" + (why != nullptr ? why : file) + ")";
        } else if (!resolve(library, state.table, missing)) {
            state.failure = std::string(shown) + " could not be loaded (" + missing + " is missing)";
            dlclose(library);
        } else {
            state.ok.store(true, std::memory_order_release);
        }
    });
    return state.ok.load(std::memory_order_acquire) ? &state.table : nullptr;
}

}  // namespace platform::host
