// Fuzzes the zip reader's LZMA decoder (method 14) on a member's raw data.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::DecodeMember(14, false, data, size);
    return 0;
}
