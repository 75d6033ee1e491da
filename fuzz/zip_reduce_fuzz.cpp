// Fuzzes the zip reader's Reduce decoder on a member's raw data, its factor (1 to 4,
// methods 2 to 5) taken from the flag byte's high bits, which Reduce does not read.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0)
        fuzzing::DecodeMember(2 + (data[0] >> 6), true, data, size);
    return 0;
}
