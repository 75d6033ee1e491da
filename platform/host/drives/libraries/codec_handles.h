// The owners of the codec libraries' handles: minizip's open archive and liblhasa's
// input stream, header reader and decoder. Each owner frees its handle through the
// loaded table when it goes (or when another handle takes its place), exactly once, and
// moves but never copies, as FileDescriptor does for a descriptor. The zip reader and
// the LZH source keep their handles in these.
#pragma once

#include <utility>

#include "platform/host/drives/libraries/codec_library.h"

namespace platform::host {

// One handle of type `Handle` (a pointer; null: none) and its owner, freed by `Free`.
template <typename Handle, void (*Free)(Handle)>
class CodecHandle {
public:
    CodecHandle() = default;
    // Takes `handle` (null: none) to own.
    explicit CodecHandle(Handle handle) : handle(handle) {}
    ~CodecHandle() { Reset(); }
    CodecHandle(const CodecHandle&) = delete;
    CodecHandle& operator=(const CodecHandle&) = delete;
    CodecHandle(CodecHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    CodecHandle& operator=(CodecHandle&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.handle, nullptr));
        return *this;
    }

    Handle Get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }
    // Frees the handle held, if any, and owns `next` instead.
    void Reset(Handle next = nullptr)
    {
        if (handle != nullptr && handle != next)
            Free(handle);
        handle = next;
    }
    // Gives the handle up without freeing it.
    [[nodiscard]] Handle Release() { return std::exchange(handle, nullptr); }

private:
    Handle handle = nullptr;
};

// The frees, each through its library's table: a handle exists only once the table that
// made it has been loaded, so the table is there when the handle goes.
inline void CloseMinizipArchive(unzFile archive) { LoadMinizip()->close(archive); }
inline void FreeLhasaInputStream(LHAInputStream* stream) { LoadLhasa()->inputStreamFree(stream); }
inline void FreeLhasaReader(LHAReader* reader) { LoadLhasa()->readerFree(reader); }
inline void FreeLhasaDecoder(LHADecoder* decoder) { LoadLhasa()->decoderFree(decoder); }

using MinizipHandle = CodecHandle<unzFile, CloseMinizipArchive>;
using LhasaStreamHandle = CodecHandle<LHAInputStream*, FreeLhasaInputStream>;
using LhasaReaderHandle = CodecHandle<LHAReader*, FreeLhasaReader>;
using LhasaDecoderHandle = CodecHandle<LHADecoder*, FreeLhasaDecoder>;

}  // namespace platform::host
