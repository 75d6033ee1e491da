// Sector records into one image: bytes kept in record order, a table sorted by
// cylinder, head and number giving each its place. Every bound is on what was recorded,
// never on a count an image claims.
#include "platform/host/drives/image/sector_image.h"

#include <algorithm>
#include <cstring>

namespace platform::host {

void SectorImage::Clear()
{
    bytes.clear();
    bytes.shrink_to_fit();
    sectors.clear();
    sectors.shrink_to_fit();
    size = 0;
    badSector = false;
    failure.clear();
}

void SectorImage::Fail(std::string_view why)
{
    if (failure.empty())
        failure = why;
}

bool SectorImage::Push(uint32_t cylinder, uint32_t head, uint32_t number, uint32_t length, bool readable)
{
    if (sectors.size() >= kMaxSectors || size + length > kMaxBytes) {
        Fail("the image rebuilds to more than 8 MiB");
        return false;
    }
    Sector s;
    s.key = Key(cylinder, head, number);
    s.dataOffset = static_cast<uint32_t>(bytes.size());
    s.size = length;
    s.readable = readable;
    sectors.push_back(s);
    size += length;
    return true;
}

bool SectorImage::Add(uint32_t cylinder, uint32_t head, uint32_t number, std::span<const uint8_t> data, uint32_t length,
                      bool readable)
{
    if (readable && data.size() != length)
        return false;
    if (!Push(cylinder, head, number, length, readable))
        return false;
    if (readable)
        bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
}

bool SectorImage::AddFill(uint32_t cylinder, uint32_t head, uint32_t number, uint8_t fill, uint32_t length)
{
    if (!Push(cylinder, head, number, length, true))
        return false;
    bytes.resize(bytes.size() + length, fill);
    return true;
}

bool SectorImage::Finish()
{
    std::stable_sort(sectors.begin(), sectors.end(), [](const Sector& a, const Sector& b) { return a.key < b.key; });
    sectors.erase(std::unique(sectors.begin(), sectors.end(), [](const Sector& a, const Sector& b) { return a.key == b.key; }),
                  sectors.end());
    uint64_t offset = 0;
    for (Sector& s : sectors) {
        s.imageOffset = offset;
        offset += s.size;
    }
    size = offset;
    if (sectors.empty()) {
        Fail("the image holds no sectors");
        return false;
    }
    return true;
}

const SectorImage::Sector* SectorImage::Find(uint64_t key) const
{
    const auto it = std::lower_bound(sectors.begin(), sectors.end(), key,
                                     [](const Sector& s, uint64_t k) { return s.key < k; });
    return it != sectors.end() && it->key == key ? &*it : nullptr;
}

bool SectorImage::LayOut(const TrackGeometry& g)
{
    const uint64_t places = uint64_t{g.cylinders} * g.heads * g.sectorsPerTrack;
    if (places == 0 || places > kMaxSectors || places * g.bytesPerSector > kMaxBytes)
        return false;
    std::vector<Sector> laid;
    laid.reserve(static_cast<size_t>(places));
    uint64_t offset = 0;
    for (uint32_t cylinder = 0; cylinder < g.cylinders; ++cylinder)
        for (uint32_t head = 0; head < g.heads; ++head)
            for (uint32_t number = 1; number <= g.sectorsPerTrack; ++number) {
                const Sector* found = Find(Key(cylinder, head, number));
                Sector place;
                if (found != nullptr && found->size == g.bytesPerSector)
                    place = *found;
                else
                    place = Sector{Key(cylinder, head, number), 0, g.bytesPerSector, 0, false};
                place.imageOffset = offset;
                offset += g.bytesPerSector;
                laid.push_back(place);
            }
    sectors = std::move(laid);
    size = offset;
    return true;
}

std::span<const uint8_t> SectorImage::SectorData(uint32_t cylinder, uint32_t head, uint32_t number) const
{
    const Sector* s = Find(Key(cylinder, head, number));
    if (s == nullptr || !s->readable)
        return {};
    return std::span(bytes).subspan(s->dataOffset, s->size);
}

uint32_t SectorImage::FirstTrackSectors() const
{
    uint32_t highest = 0;
    for (const Sector& s : sectors) {
        if ((s.key >> 8) != 0)
            break;
        highest = static_cast<uint32_t>(s.key & 0xFF);
    }
    return highest;
}

bool SectorImage::ReadAt(uint64_t offset, std::span<uint8_t> out)
{
    badSector = false;
    if (offset > size || out.size() > size - offset)
        return false;
    auto it = std::upper_bound(sectors.begin(), sectors.end(), offset,
                               [](uint64_t at, const Sector& s) { return at < s.imageOffset; });
    if (it == sectors.begin())
        return out.empty();
    --it;
    size_t done = 0;
    for (; done < out.size() && it != sectors.end(); ++it) {
        const uint64_t inSector = offset + done - it->imageOffset;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(it->size - inSector, out.size() - done));
        if (!it->readable) {
            badSector = true;
            return false;
        }
        std::memcpy(out.data() + done, bytes.data() + it->dataOffset + inSector, length);
        done += length;
    }
    return done == out.size();
}

bool ByteInput::Take(std::span<uint8_t> out)
{
    for (uint8_t& b : out)
        if (!Get(b))
            return false;
    return true;
}

bool ByteInput::Skip(size_t count)
{
    uint8_t b = 0;
    for (size_t i = 0; i < count; ++i)
        if (!Get(b))
            return false;
    return true;
}

bool ForwardBytes::Fill()
{
    constexpr size_t kBlock = 64 * 1024;
    if (failed)
        return false;
    if (block.empty())
        block.resize(kBlock);
    // A stream's size is a bound until its end is met: a block read past that end fails
    // and makes the size known, and the block is read again up to it.
    size_t cap = kBlock;
    for (;;) {
        const uint64_t size = reader.Size();
        if (position >= size)
            return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(cap, size - position));
        if (reader.ReadAt(position, std::span(block.data(), want))) {
            position += want;
            blockLength = want;
            blockIndex = 0;
            return true;
        }
        const bool sizeKnownNow = reader.Size() != size;
        if (!reader.Failure().empty() || (!sizeKnownNow && (!reader.SizeIsBound() || want == 1))) {
            failed = true;
            return false;
        }
        if (!sizeKnownNow)
            cap = std::max<size_t>(1, want / 16);
    }
}

bool ForwardBytes::Get(uint8_t& byte)
{
    if (blockIndex == blockLength && !Fill())
        return false;
    byte = block[blockIndex++];
    return true;
}


}  // namespace platform::host
