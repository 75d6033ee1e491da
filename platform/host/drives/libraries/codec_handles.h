// The owners of the codec libraries' handles: minizip's open archive, liblhasa's
// input stream, header reader and decoder, zlib's inflater, liblzma's decoder and libbz2's
// decompressor. Each owner frees its handle through the
// loaded table when it goes (or when another handle takes its place), exactly once, and
// moves but never copies, as FileDescriptor does for a descriptor (the two streams,
// which their libraries point back into, neither copy nor move). The zip reader, the
// LZH source, the stream check and the 7z header's walk keep their handles in these.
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

// One zlib inflater: started with its window bits (negative: raw deflate; 16 and more:
// a gzip wrapper, whose trailer zlib compares), started again by a reset, ended once.
class ZlibInflater {
public:
    ZlibInflater() = default;
    ~ZlibInflater() { End(); }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    // Starts the inflater, or resets it when it was started; false when zlib cannot be
    // loaded or has no memory for it.
    [[nodiscard]] bool Start(int windowBits)
    {
        if (started)
            return zlib->inflateReset(&stream) == Z_OK;
        zlib = LoadZlib();
        started = zlib != nullptr &&
                  zlib->inflateInit2_(&stream, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK;
        return started;
    }
    z_stream& Stream() { return stream; }
    // The loaded table; only once Start has answered true.
    const ZlibLibrary& Library() const { return *zlib; }
    void End()
    {
        if (started)
            zlib->inflateEnd(&stream);
        started = false;
    }

private:
    const ZlibLibrary* zlib = nullptr;
    z_stream stream{};
    bool started = false;
};

// One liblzma stream, ended once through the table that made its coder.
class LzmaStream {
public:
    explicit LzmaStream(const LzmaLibrary& library) : xz(library) {}
    ~LzmaStream() { xz.end(&stream); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    lzma_stream& Get() { return stream; }

private:
    const LzmaLibrary& xz;
    lzma_stream stream = LZMA_STREAM_INIT;
};

// One libbz2 decompressor, started once and ended once through the table that made it.
class Bzip2Stream {
public:
    Bzip2Stream() = default;
    ~Bzip2Stream() { End(); }
    Bzip2Stream(const Bzip2Stream&) = delete;
    Bzip2Stream& operator=(const Bzip2Stream&) = delete;

    // Starts the decompressor (ending one started before); false when libbz2 cannot be
    // loaded or has no memory for it.
    [[nodiscard]] bool Start()
    {
        End();
        bzip2 = LoadBzip2();
        stream = bz_stream{};
        started = bzip2 != nullptr && bzip2->decompressInit(&stream, 0, 0) == BZ_OK;
        return started;
    }
    bz_stream& Stream() { return stream; }
    // The loaded table; only once Start has answered true.
    const Bzip2Library& Library() const { return *bzip2; }
    void End()
    {
        if (started)
            bzip2->decompressEnd(&stream);
        started = false;
    }

private:
    const Bzip2Library* bzip2 = nullptr;
    bz_stream stream{};
    bool started = false;
};

}  // namespace platform::host
