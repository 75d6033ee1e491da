// Fuzzes the zip drive: the input is a zip archive, listed through minizip and read
// member by member (stored and deflated, CRC checked).
#include "fuzz/member_fuzz.h"
#include "platform/host/drives/members/zip_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzing::InputFile(data, size);
    fuzzing::ListLookingForImages(path, std::make_unique<platform::host::ZipSource>());
    platform::host::DriveContext context;
    platform::host::MemberDrive drive(path, path, std::make_unique<platform::host::ZipSource>(), context);
    fuzzing::ReadEveryFile(drive);
    fuzzing::WalkFolders(drive);
    return 0;
}
