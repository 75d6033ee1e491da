// zlib, minizip, liblzma, libbz2 and liblhasa, each loaded at its first use, as libarchive is:
// a start maps none of them (a run over host folders never needs them; each cost a
// start some 70 microseconds of mapping and relocation), and only a drive that reads a
// zip, an LZH archive or a 7z header loads what it needs. Each entry of a table has the
// type of the library's own declaration, so the compiler checks every call.
#pragma once

#include <bzlib.h>
#include <lhasa.h>
#include <lzma.h>
#include <unzip.h>
#include <zlib.h>

#include <string_view>

namespace platform::host {

// The files loaded; the package depends on the libraries that install them.
inline constexpr const char* kZlibFile = "libz.so.1";
inline constexpr const char* kMinizipFile = "libminizip.so.1";
inline constexpr const char* kLzmaFile = "liblzma.so.5";
inline constexpr const char* kLhasaFile = "liblhasa.so.0";
inline constexpr const char* kBzip2File = "libbz2.so.1.0";

struct ZlibLibrary {
    decltype(&::crc32) crc32;
    decltype(&::inflateInit2_) inflateInit2_;  // with ZLIB_VERSION and sizeof(z_stream), as the macro passes
    decltype(&::inflate) inflate;
    decltype(&::inflateReset) inflateReset;
    decltype(&::inflateEnd) inflateEnd;
};

struct MinizipLibrary {
    decltype(&::unzOpen2_64) open2_64;
    decltype(&::unzClose) close;
    decltype(&::unzGoToFilePos64) goToFilePos64;
};

struct LzmaLibrary {
    decltype(&::lzma_properties_decode) propertiesDecode;
    decltype(&::lzma_raw_decoder) rawDecoder;
    decltype(&::lzma_code) code;
    decltype(&::lzma_end) end;
    // The xz container's headers, for the walk of every block of every stream.
    decltype(&::lzma_stream_header_decode) streamHeaderDecode;
    decltype(&::lzma_stream_footer_decode) streamFooterDecode;
    decltype(&::lzma_block_header_decode) blockHeaderDecode;
    decltype(&::lzma_check_size) checkSize;
};

// A zip member packed by bzip2.
struct Bzip2Library {
    decltype(&::BZ2_bzDecompressInit) decompressInit;
    decltype(&::BZ2_bzDecompress) decompress;
    decltype(&::BZ2_bzDecompressEnd) decompressEnd;
};

struct LhasaLibrary {
    decltype(&::lha_input_stream_new) inputStreamNew;
    decltype(&::lha_input_stream_free) inputStreamFree;
    decltype(&::lha_reader_new) readerNew;
    decltype(&::lha_reader_free) readerFree;
    decltype(&::lha_reader_set_dir_policy) readerSetDirPolicy;
    decltype(&::lha_reader_next_file) readerNextFile;
    decltype(&::lha_decoder_for_name) decoderForName;
    decltype(&::lha_decoder_new) decoderNew;
    decltype(&::lha_decoder_free) decoderFree;
    decltype(&::lha_decoder_read) decoderRead;
    decltype(&::lha_decoder_get_crc) decoderGetCrc;
};

// Each table, its library loaded at the first call (later calls answer the same); none
// when it cannot be loaded or lacks a function. minizip needs zlib, so LoadMinizip
// gives none without it.
const ZlibLibrary* LoadZlib();
const MinizipLibrary* LoadMinizip();
const LzmaLibrary* LoadLzma();
const LhasaLibrary* LoadLhasa();
const Bzip2Library* LoadBzip2();

// Why the last load that gave none failed: "liblhasa could not be loaded (...)".
std::string_view CodecLibraryFailure();

}  // namespace platform::host
