// Fuzzes the zip reader's Deflate64 decoder (method 9) on a member's raw data.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::DecodeMember(9, false, data, size);
    return 0;
}
