// Fuzzes the .cue sheet reader: the input as a sheet's text, its first data track and
// the host path of the file it names in the sheet's folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/host/drives/members/cue_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)platform::host::LooksLikeCueSheet(text);
    const auto track = platform::host::FirstDataTrack(text);
    if (!track)
        return 0;
    fuzzing::Check(track->sectorBytes == 2048 || track->sectorBytes == 2352, "a data track of 2,048 or 2,352 bytes");
    const auto found = platform::host::CueFilePath("/discs/set/disc.cue", track->file);
    if (found.path) {
        fuzzing::Check(found.path->starts_with("/discs/set/") && found.path->find("/../") == std::string::npos &&
                           !found.path->ends_with("/.."),
                       "a file path stays in the sheet's folder");
    }
    return 0;
}
