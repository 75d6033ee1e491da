// Fuzzes the whole start of a drive: the input is a mapped file of any kind, told by the
// drive factory from its table of container kinds, listed once (an archive's members
// looked at for disk images), made the drive of its files or a changer of its disks,
// then every file of its first disk read record by record. The file lies in a folder of
// its own, so a cue sheet can name no file but itself.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/member_fuzz.h"
#include "platform/host/drives/drive_factory.h"

namespace {

const std::string& InputPath()
{
    static const std::string path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "drive-factory-fuzz-XXXXXX").string();
        fuzzing::Check(::mkdtemp(folder.data()) != nullptr, "a folder for the input");
        static const std::string kept = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(kept, ignored);
        });
        return folder + "/input";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = InputPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fuzzing::Check(out.good(), "the input written");
    }
    platform::host::DriveContext context;
    const auto drive = platform::host::MakeDriveBackend(path, context);
    fuzzing::Check(drive != nullptr, "every mapping is a drive");
    fuzzing::ReadEveryFile(*drive);
    return 0;
}
