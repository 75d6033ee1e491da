// A drive that is a FAT disk image, or a disk changer of images: the DriveBackend of
// a ZDOS_x that names an image file, an archive of images or @FILE, a list of images
// and archives. Read-only: create, delete and write are refused as on a write-protected
// disk. The drive factory makes one for an image file, an archive of images or a list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/image/disk_changer.h"
#include "platform/host/drives/read_only_drive.h"
#include "platform/host/drives/image/fat_volume.h"
#include "platform/host/drives/image/image_source.h"
#include "platform/host/drives/image/image_formats.h"

namespace platform::host {

class ImageDrive final : public ReadOnlyDrive {
public:
    // `mapping` names the drive in messages while no image is in it.
    ImageDrive(DiskChanger changer, std::string mapping, const DriveContext& context);

    // A use of the drive: the changer may put the next image in, then the root is read.
    [[nodiscard]] DriveStatus Rescan() override;
    std::span<const DirEntry> Entries() const override { return {entries.data(), count}; }
    [[nodiscard]] DriveStatus Open(size_t index, OpenFile& file) override;
    [[nodiscard]] RecordRead ReadRecord(OpenFile& file, std::span<uint8_t, 128> record) override;
    [[nodiscard]] DriveStatus Close(OpenFile& file) override;
    std::string_view Describe() const override { return describe; }
    void NoteSearch(SearchStep step) override { changer.NoteUnfinished(step == SearchStep::Found); }
    // A subdirectory of the disk in the drive, through its cluster chain; the disk is read
    // first when it has not been. Rescan lists the folder entered until the disk changes.
    [[nodiscard]] DriveStatus EnterFolder(std::span<const DirName> path) override;
    DiskFacts Facts() const override;
    // The decoded image, read first when it has not been; also of an image whose volume
    // is no FAT volume, as long as its bytes can be read.
    [[nodiscard]] bool ReadImage(const std::function<bool(std::span<const uint8_t>)>& sink) override;

private:
    void SayChange(const DiskRef& disk);
    DriveStatus ReadFolder(FatFile& directory);
    FatStatus FindFolder(const DirName& name, FatFile& directory);
    DriveStatus Insert(const DiskRef& disk);
    DriveStatus Refuse(const DiskRef& disk, std::string_view why, int error);
    DriveStatus ReadRoot(const DiskRef& disk);
    void Keep(DirEntry& entry);

    DiskChanger changer;
    std::string mapping;
    std::string describe;  // the disk in the drive (and why it cannot be read), or the mapping
    DriveContext context;
    ImageSource source;
    ImageReader* current = nullptr;  // the image bytes of the disk in the drive
    // Mutable for Facts, which reads the boot sector and the FAT at the first question
    // (a DOS program never asks, so its runs never pay for a count of the free clusters).
    mutable FatVolume volume;
    mutable std::optional<FatFacts> diskFacts;
    bool refusalSaid = false;  // the line on why this disk cannot be read was written
    std::string reason;        // why the disk in the drive cannot be read, or empty
    bool inFolder = false;     // Rescan lists `folder`, not the root
    FatFile folder;
    size_t count = 0;
    // Only grows, so that rescanning costs no allocation once a root as large was read.
    std::vector<DirEntry> entries;
};

}  // namespace platform::host
