// Fuzzes the drive of a 7z or tar archive of files (plain or compressed): the input is
// sniffed, its dictionary bound checked, listed through libarchive and read member by
// member.
#include "fuzz/member_fuzz.h"
#include "platform/host/drives/packed_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzing::InputFile(data, size);
    platform::host::DriveContext context;
    platform::host::MemberDrive drive(path, path, std::make_unique<platform::host::PackedSource>(), context);
    fuzzing::ReadEveryFile(drive);
    return 0;
}
