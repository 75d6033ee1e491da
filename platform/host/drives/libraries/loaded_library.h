// A library loaded with dlopen at its first use and resolved once into a table of typed
// function pointers: libarchive (archive_library) and the codecs beneath the archive
// drives (codec_library) are loaded this way, so that a start maps none of them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace platform::host {

// What one load came to: the table when `ok`, else why not.
template <typename Table>
struct LoadedLibrary {
    bool tried = false;
    bool ok = false;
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
// with the failure "`shown` could not be loaded (why)".
template <typename Table, typename ResolveAll>
const Table* LoadOnce(LoadedLibrary<Table>& state, const char* file, const char* shown, ResolveAll resolve)
{
    if (!state.tried) {
        state.tried = true;
        void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        const char* missing = nullptr;
        if (library == nullptr) {
            const char* why = dlerror();
            state.failure = std::string(shown) + " could not be loaded (" + (why != nullptr ? why : file) + ")";
        } else if (!resolve(library, state.table, missing)) {
            state.failure = std::string(shown) + " could not be loaded (" + missing + " is missing)";
            dlclose(library);
        } else {
            state.ok = true;
        }
    }
    return state.ok ? &state.table : nullptr;
}

}  // namespace platform::host
