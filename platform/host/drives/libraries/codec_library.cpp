// zlib, minizip, liblzma, libbz2 and liblhasa through dlopen: each resolved once into a table
// of typed function pointers.

#include "platform/host/drives/libraries/codec_library.h"

#include <atomic>
#include <string>

#include "platform/host/drives/libraries/loaded_library.h"

namespace platform::host {
namespace {

// The failure of the last load that gave none: it points at that library's own failure
// text, written once inside its load and never again, so threads may read it freely.
std::atomic<const std::string*>& Failure()
{
    static std::atomic<const std::string*> failure = nullptr;
    return failure;
}

// One library's load, its failure (when it gave none) kept as the last one said.
template <typename Table, typename ResolveAll>
const Table* Load(const char* file, const char* shown, ResolveAll resolve)
{
    static LoadedLibrary<Table> state;
    const Table* table = LoadOnce(state, file, shown, resolve);
    if (table == nullptr)
        Failure().store(&state.failure);
    return table;
}

}  // namespace

const ZlibLibrary* LoadZlib()
{
    return Load<ZlibLibrary>(kZlibFile, "zlib", [](void* l, ZlibLibrary& t, const char*& missing) {
        return Resolve(l, "crc32", t.crc32, missing) && Resolve(l, "inflateInit2_", t.inflateInit2_, missing) &&
               Resolve(l, "inflate", t.inflate, missing) && Resolve(l, "inflateReset", t.inflateReset, missing) &&
               Resolve(l, "inflateEnd", t.inflateEnd, missing);
    });
}

const MinizipLibrary* LoadMinizip()
{
    if (LoadZlib() == nullptr)
        return nullptr;
    return Load<MinizipLibrary>(kMinizipFile, "minizip", [](void* l, MinizipLibrary& t, const char*& missing) {
        return Resolve(l, "unzOpen2_64", t.open2_64, missing) && Resolve(l, "unzClose", t.close, missing) &&
               Resolve(l, "unzGoToFilePos64", t.goToFilePos64, missing);
    });
}

const LzmaLibrary* LoadLzma()
{
    return Load<LzmaLibrary>(kLzmaFile, "liblzma", [](void* l, LzmaLibrary& t, const char*& missing) {
        return Resolve(l, "lzma_properties_decode", t.propertiesDecode, missing) &&
               Resolve(l, "lzma_raw_decoder", t.rawDecoder, missing) && Resolve(l, "lzma_code", t.code, missing) &&
               Resolve(l, "lzma_end", t.end, missing) &&
               Resolve(l, "lzma_stream_header_decode", t.streamHeaderDecode, missing) &&
               Resolve(l, "lzma_stream_footer_decode", t.streamFooterDecode, missing) &&
               Resolve(l, "lzma_block_header_decode", t.blockHeaderDecode, missing) &&
               Resolve(l, "lzma_check_size", t.checkSize, missing);
    });
}

const LhasaLibrary* LoadLhasa()
{
    return Load<LhasaLibrary>(kLhasaFile, "liblhasa", [](void* l, LhasaLibrary& t, const char*& missing) {
        return Resolve(l, "lha_input_stream_new", t.inputStreamNew, missing) &&
               Resolve(l, "lha_input_stream_free", t.inputStreamFree, missing) &&
               Resolve(l, "lha_reader_new", t.readerNew, missing) && Resolve(l, "lha_reader_free", t.readerFree, missing) &&
               Resolve(l, "lha_reader_set_dir_policy", t.readerSetDirPolicy, missing) &&
               Resolve(l, "lha_reader_next_file", t.readerNextFile, missing) &&
               Resolve(l, "lha_decoder_for_name", t.decoderForName, missing) &&
               Resolve(l, "lha_decoder_new", t.decoderNew, missing) && Resolve(l, "lha_decoder_free", t.decoderFree, missing) &&
               Resolve(l, "lha_decoder_read", t.decoderRead, missing) &&
               Resolve(l, "lha_decoder_get_crc", t.decoderGetCrc, missing);
    });
}

const Bzip2Library* LoadBzip2()
{
    return Load<Bzip2Library>(kBzip2File, "libbz2", [](void* l, Bzip2Library& t, const char*& missing) {
        return Resolve(l, "BZ2_bzDecompressInit", t.decompressInit, missing) &&
               Resolve(l, "BZ2_bzDecompress", t.decompress, missing) &&
               Resolve(l, "BZ2_bzDecompressEnd", t.decompressEnd, missing);
    });
}

std::string_view CodecLibraryFailure()
{
    const std::string* failure = Failure().load();
    return failure != nullptr ? std::string_view(*failure) : std::string_view();
}

}  // namespace platform::host
