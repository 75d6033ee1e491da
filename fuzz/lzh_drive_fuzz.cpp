// Fuzzes the LZH drive: the input is an LZH archive, its headers walked by liblhasa and
// every member decoded by its method's decoder with its CRC checked.
#include "fuzz/member_fuzz.h"
#include "platform/host/drives/members/lzh_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzing::InputFile(data, size);
    platform::host::DriveContext context;
    platform::host::MemberDrive drive(path, path, std::make_unique<platform::host::LzhSource>(), context);
    fuzzing::ReadEveryFile(drive);
    fuzzing::WalkFolders(drive);
    return 0;
}
