// Fuzzes the zip reader's Implode decoder (method 6) on a member's raw data.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::DecodeMember(6, true, data, size);
    return 0;
}
