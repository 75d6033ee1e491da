// Helpers of the image readers' fuzz targets: the input as an image in memory, and the
// whole of a rebuilt or decoded image read front to back with its bounds checked.
// Included by the image fuzz targets in fuzz/.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/host/drives/image/fat_volume.h"
#include "tests/support/memory_image.h"

namespace fuzzing {

using test_support::MemoryImage;

// Reads `reader` in sectors up to its size (at most `limit` bytes) and once past it:
// no read past the size may succeed.
inline void ReadThrough(platform::host::ImageReader& reader, uint64_t limit)
{
    std::array<uint8_t, 512> sector{};
    const uint64_t size = reader.Size();
    for (uint64_t at = 0; at < std::min(size, limit); at += sector.size()) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(sector.size(), size - at));
        (void)reader.ReadAt(at, std::span(sector.data(), length));
    }
    if (!reader.SizeIsBound())
        Check(!reader.ReadAt(reader.Size(), std::span(sector.data(), 1)), "a read past the image's size succeeds");
}

// Mounts the volume of `reader` and reads its root and every file of it to its end, or
// as far as a bound on records: what the image drive does for ARKIV and FOLIOS.
// A folder of the root listed through its chain, as a walk of the whole disk does: its
// slots end within a directory's bound.
inline void ListFolder(platform::host::FatVolume& volume, const platform::DirEntry& folder)
{
    platform::host::FatFile directory;
    if (volume.OpenDirectory(folder, directory) != platform::host::FatStatus::Ok)
        return;
    platform::DirEntry entry;
    for (uint32_t slot = 0;; ++slot) {
        Check(slot <= 65536, "a folder ends within 65,536 slots");
        if (volume.ReadDirectoryEntry(directory, slot, entry) != platform::host::FatStatus::Ok)
            break;
    }
}

inline void ReadVolume(platform::host::ImageReader& reader)
{
    platform::host::FatVolume volume;
    if (volume.Mount(reader) != platform::host::MountResult::Mounted)
        return;
    platform::DirEntry entry;
    int files = 0;
    for (uint32_t slot = 0; slot < 4096 && files < 32; ++slot) {
        const platform::host::FatStatus status = volume.ReadRootEntry(slot, entry);
        if (status != platform::host::FatStatus::Ok)
            break;
        if (platform::host::PrepareEntry(entry) != platform::host::EntryKind::InUse)
            continue;
        if ((entry.Attribute() & (platform::kAttrDirectory | platform::kAttrVolume)) == platform::kAttrDirectory) {
            ListFolder(volume, entry);
            continue;
        }
        if ((entry.Attribute() & platform::kAttrVolume) != 0)
            continue;
        ++files;
        platform::host::FatFile file;
        if (volume.OpenFile(entry, file) != platform::host::FatStatus::Ok)
            continue;
        std::array<uint8_t, 128> record{};
        for (uint32_t n = 0; n < 4096; ++n) {
            const platform::RecordRead r = volume.ReadRecord(file, n, record);
            if (r == platform::RecordRead::EndOfFile)
                break;
            Check(uint64_t{n} * 128 < file.size, "a record is read past the file's size");
        }
    }
    platform::host::FatFacts facts;
    (void)volume.ReadFacts(facts);
}

}  // namespace fuzzing
