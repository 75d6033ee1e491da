// Reading a disk list and its lines.
#include "platform/host/drives/image/disk_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/run/file_descriptor.h"

namespace platform::host {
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

ListRead ReadListFile(const std::string& path, std::string& text)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return ListRead::Unreadable;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ListRead::NotRegular;
    // One byte more than a list may hold, to tell a list at the limit from a longer one.
    text.resize(kMaxListBytes + 1);
    size_t length = 0;
    ssize_t got = 0;
    while (length < text.size()) {
        got = RetryOnInterrupt([&] { return ::read(fd.Get(), text.data() + length, text.size() - length); });
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    text.resize(length);
    if (got < 0)
        return ListRead::Unreadable;
    return length > kMaxListBytes ? ListRead::TooLong : ListRead::Read;
}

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
