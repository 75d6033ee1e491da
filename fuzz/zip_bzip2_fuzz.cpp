// Fuzzes the zip reader's bzip2 decoder (method 12) on a member's raw data.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::DecodeMember(12, false, data, size);
    return 0;
}
