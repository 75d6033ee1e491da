// Fuzzes the drive of a 7z or tar archive of files (plain or compressed): the input is
// told as the drive factory tells it, its dictionary bound checked, listed through
// libarchive and read member by member.
#include <algorithm>
#include <array>

#include "fuzz/member_fuzz.h"
#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/members/packed_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzing::InputFile(data, size);
    if (platform::host::HostFile file; file.Open(path.c_str())) {
        std::array<uint8_t, platform::host::kArchiveHeadBytes> head{};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(file.Size(), head.size()));
        if (file.ReadAt(0, std::span(head).first(n)))
            (void)platform::host::ArchiveKindOf(file, std::span(head).first(n));
    }
    fuzzing::ListLookingForImages(path, std::make_unique<platform::host::PackedSource>());
    platform::host::DriveContext context;
    platform::host::MemberDrive drive(path, path, std::make_unique<platform::host::PackedSource>(), context);
    fuzzing::ReadEveryFile(drive);
    fuzzing::WalkFolders(drive);
    return 0;
}
