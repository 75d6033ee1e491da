// Which zip methods have a decoder here, and the names of methods for the lines that
// say a member's method cannot be read.
#include "platform/host/drives/archives/zip_methods.h"

namespace platform::host {

std::unique_ptr<ZipMethodDecoder> MakeZipMethodDecoder(uint32_t method)
{
    switch (method) {
    case 1: return MakeShrinkDecoder();
    case 2:
    case 3:
    case 4:
    case 5: return MakeReduceDecoder(method - 1);
    case 6: return MakeImplodeDecoder();
    case 9: return MakeDeflate64Decoder();
    case 12: return MakeBzip2Decoder();
    case 14: return MakeLzmaDecoder();
    default: return nullptr;
    }
}

bool ZipMethodDecoded(uint32_t method)
{
    return (method >= 1 && method <= 6) || method == 9 || method == 12 || method == 14;
}

std::string_view ZipMethodName(uint32_t method)
{
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5: return "Reduce";
    case 6: return "Implode";
    case 7: return "Tokenize";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 20:
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return {};
    }
}

std::string UnreadableMethod(uint32_t method)
{
    std::string text = "the member's compression method ";
    text += std::to_string(method);
    if (const std::string_view name = ZipMethodName(method); !name.empty())
        text.append(" (").append(name).append(")");
    return text.append(" cannot be read");
}

}  // namespace platform::host
