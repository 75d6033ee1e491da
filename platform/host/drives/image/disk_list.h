// The list of a list drive (ZDOS_x=@FILE): the list file read whole, bounded, and its
// lines turned into the paths of images and archives. The drive factory reads the list
// and makes a changer of the disks the paths stand for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// A list is a short text file: larger ones are refused, so that no list can make the
// host allocate by its size.
inline constexpr size_t kMaxListBytes = 64 * 1024;
inline constexpr size_t kMaxListImages = 4096;

enum class ListRead : unsigned char { Read, Unreadable, NotRegular, TooLong };

// The whole list file into `text` (at most kMaxListBytes). Opened without blocking and
// taken only when it is a regular file (or a link to one), so a FIFO or a device named
// as a list cannot hold or flood the program.
ListRead ReadListFile(const std::string& path, std::string& text);

// The image paths of a list: one a line, relative ones taken from `listFolder`; blank
// lines and lines whose first non-blank character is '#' are skipped, and blanks, tabs
// and a CR around a path are not part of it.
std::vector<std::string> ParseDiskList(std::string_view text, std::string_view listFolder);

// The folder part of a path ("." for a bare name), for ParseDiskList.
std::string FolderOf(std::string_view path);


}  // namespace platform::host
