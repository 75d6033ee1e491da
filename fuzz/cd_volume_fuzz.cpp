// Fuzzes the CD-ROM reader through its drive: the input is a CD image from its sector 16
// on (the first byte chooses 2,048-byte or raw 2,352-byte sectors; the empty system area
// in front is added here, so corpus files stay small), listed and read file by file.
#include <vector>

#include "fuzz/member_fuzz.h"
#include "platform/host/drives/members/cd_volume.h"
#include "platform/host/drives/bytes/host_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t sectorBytes = (data[0] & 1) != 0 ? 2352 : 2048;
    std::vector<uint8_t> image(16 * sectorBytes, 0);
    image.insert(image.end(), data + 1, data + size);
    const std::string& path = fuzzing::InputFile(image.data(), image.size());
    platform::host::HostFile file;
    fuzzing::Check(file.Open(path.c_str()), "the input file opens");
    const auto layout = platform::host::FindCdLayout(file);
    if (!layout)
        return 0;
    platform::host::DriveContext context;
    platform::host::MemberDrive drive(path, path, std::make_unique<platform::host::CdSource>(*layout), context);
    fuzzing::ReadEveryFile(drive);
    fuzzing::WalkFolders(drive);
    return 0;
}
