// Reads a .cue sheet far enough to find the image of its first data track: the FILE it
// lies in, the track's sector size (Mode 1 or Mode 2, 2,048 or 2,352 bytes) and where
// its INDEX 01 starts. Takes the sheet's text; the drive factory calls it for a mapping
// whose content is a cue sheet, then resolves the file in the sheet's folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

struct CueTrack {
    std::string file;          // as the sheet names it
    uint32_t sectorBytes = 0;  // 2048 or 2352
    uint64_t startSector = 0;  // INDEX 01 in frames of 1/75 s
};

// True when `text` (the file's first bytes) reads as a cue sheet: text with a FILE and
// a TRACK line.
bool LooksLikeCueSheet(std::string_view text);

// The first data track of the sheet; none when it names no Mode 1 or Mode 2 track of
// 2,048 or 2,352 bytes in a file.
std::optional<CueTrack> FirstDataTrack(std::string_view text);

// Where the sheet's file is on the host, or why it is not looked for.
struct CuePath {
    std::optional<std::string> path;
    // Set when the name leaves the sheet's folder (an absolute path, a `..` part): the
    // drive's line says it.
    std::string_view refused;
};

// The host path of the sheet's file, always in the sheet's folder: a bare name or a
// path below it, joined to the folder (Windows separators taken as '/'; a drive
// letter's path by its last part). None for an empty name or one longer than a path
// can be; refused for an absolute name or one with a `..` part.
CuePath CueFilePath(const std::string& sheetPath, std::string_view name);

}  // namespace platform::host
