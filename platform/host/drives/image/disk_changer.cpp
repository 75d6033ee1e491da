// Disk changer rules: the image sequence of a list drive and the list file's lines.
// Pure logic on strings and a key count, so the whole sequence is testable without
// images; the image drive feeds it the console's count of keys read.
#include "platform/host/drives/image/disk_changer.h"

namespace platform::host {

DiskChanger::DiskChanger(std::vector<DiskRef> list, ChangerMode changerMode)
    : images(std::move(list)), mode(changerMode)
{
}

const DiskRef* DiskChanger::Use(uint64_t keysRead)
{
    changed = !used;
    // A key read since the last use is the moment the user changed disks: the program
    // was waiting for the key.
    if (used && mode == ChangerMode::NextOnKey && keysRead != keysAtLastUse && index < images.size()) {
        ++index;
        changed = true;
    }
    used = true;
    keysAtLastUse = keysRead;
    return index < images.size() ? &images[index] : nullptr;
}

namespace {

std::string_view Trimmed(std::string_view line)
{
    constexpr std::string_view kBlanks = " \t\r";
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::vector<std::string> ParseDiskList(std::string_view text, std::string_view listFolder)
{
    std::vector<std::string> images;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '/')
            images.emplace_back(line);
        else
            images.push_back(std::string(listFolder) + "/" + std::string(line));
    }
    return images;
}

std::string FolderOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace platform::host
