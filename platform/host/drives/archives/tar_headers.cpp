// The hand walk of a plain tar's headers of tar_headers.h.
#include "platform/host/drives/archives/tar_headers.h"

#include <algorithm>
#include <cstring>

namespace platform::host {
namespace {

constexpr size_t kBlock = 512;
constexpr size_t kWindowBytes = 32 * 1024;

// An octal number as tar writes it: blanks before, at least one digit, then only blanks
// and NULs to the field's end (libarchive reads the same digits; any other form is left
// to it).
bool OctalField(std::span<const uint8_t> field, uint64_t& value)
{
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    const size_t first = i;
    value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    if (i == first)
        return false;
    for (; i < field.size(); ++i)
        if (field[i] != ' ' && field[i] != 0)
            return false;
    return true;
}

// A name field up to its first NUL, when all of it is printable ASCII.
bool NameField(std::span<const uint8_t> field, std::string_view& name)
{
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    for (auto it = field.begin(); it != end; ++it)
        if (*it < 0x20 || *it > 0x7E)
            return false;
    name = {reinterpret_cast<const char*>(field.data()), static_cast<size_t>(end - field.begin())};
    return true;
}

bool ChecksumMatches(std::span<const uint8_t> h)
{
    uint64_t stored = 0;
    if (!OctalField(h.subspan(148, 8), stored))
        return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += i >= 148 && i < 156 ? uint64_t{' '} : h[i];
    return sum == stored;
}

bool AllZero(std::span<const uint8_t> h)
{
    return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

TarHeaderWalk::TarHeaderWalk(ImageReader& file) : file(file), size(file.Size()) {}

std::span<const uint8_t> TarHeaderWalk::Block(uint64_t offset)
{
    if (offset > size || size - offset < kBlock)
        return {};
    if (offset < windowStart || offset + kBlock > windowStart + windowLength) {
        if (window.empty())
            window.resize(kWindowBytes);
        const size_t length = static_cast<size_t>(std::min<uint64_t>(window.size(), size - offset));
        windowLength = 0;
        if (!file.ReadAt(offset, std::span(window).first(length)))
            return {};
        windowStart = offset;
        windowLength = length;
    }
    return std::span<const uint8_t>(window).subspan(static_cast<size_t>(offset - windowStart), kBlock);
}

TarStep TarHeaderWalk::Next(TarHeader& header)
{
    const std::span<const uint8_t> h = Block(position);
    if (h.empty())
        return TarStep::Unsure;
    if (AllZero(h)) {
        // The end: one zero block with a second one or the file's end behind it.
        const std::span<const uint8_t> second = Block(position + kBlock);
        return position + kBlock == size || (!second.empty() && AllZero(second)) ? TarStep::End : TarStep::Unsure;
    }
    if (!ChecksumMatches(h))
        return TarStep::Unsure;
    const bool ustar = std::memcmp(&h[257], "ustar\0" "00", 8) == 0;
    const bool gnu = std::memcmp(&h[257], "ustar  \0", 8) == 0;
    if (!ustar && !gnu && !AllZero(h.subspan(257, 8)))
        return TarStep::Unsure;
    const uint8_t type = h[156];
    if (type != '0' && type != 0 && type != '5')
        return TarStep::Unsure;
    std::string_view name;
    std::string_view prefix;
    uint64_t mode = 0;
    uint64_t mtime = 0;
    if (!NameField(h.first(100), name) || name.empty() || h[157] != 0 ||
        (ustar && !NameField(h.subspan(345, 155), prefix)) || !OctalField(h.subspan(100, 8), mode) ||
        !OctalField(h.subspan(124, 12), header.size) || !OctalField(h.subspan(136, 12), mtime))
        return TarStep::Unsure;
    header.folder = type == '5';
    // A regular file named with a trailing '/' is a folder to some readers; a folder
    // with data is read differently by others: both are left to libarchive.
    if ((!header.folder && name.back() == '/') || (header.folder && header.size != 0))
        return TarStep::Unsure;
    header.path.clear();
    if (!prefix.empty())
        header.path.append(prefix).append("/");
    header.path.append(name);
    header.mode = static_cast<uint32_t>(mode);
    header.mtime = static_cast<int64_t>(mtime);
    header.dataOffset = position + kBlock;
    if (header.size > size - header.dataOffset)
        return TarStep::Unsure;
    const uint64_t padded = (header.size + kBlock - 1) / kBlock * kBlock;
    position = header.dataOffset + padded;
    return TarStep::Entry;
}

size_t TarHeaderWalk::ReadHead(const TarHeader& header, std::span<uint8_t> out)
{
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), header.size));
    const uint64_t at = header.dataOffset;
    if (at >= windowStart && at + n <= windowStart + windowLength) {
        std::memcpy(out.data(), window.data() + (at - windowStart), n);
        return n;
    }
    return file.ReadAt(at, out.first(n)) ? n : 0;
}

}  // namespace platform::host
