// Where the bytes of a disk's image come from, found by their content: a raw image
// file (the FAT reader then finds a bare volume, an MBR partition or a DOS 1.x floppy),
// a file with a single-file compression (gzip, xz, zstd, bzip2), a member of an archive,
// and beneath either an ImageDisk or Teledisk file rebuilt into sectors. The image drive
// opens each disk of its changer through one ImageSource.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/image/disk_changer.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/image/fat_volume.h"
#include "platform/host/drives/image/sector_image.h"
#include "platform/host/drives/bytes/stream_image.h"

namespace platform::host {

class ImageSource {
public:
    // `spillFolder`: where a decoded image larger than the memory part is kept.
    explicit ImageSource(std::string spillFolder = "/tmp") : stream(std::move(spillFolder)) {}
    // The reader of `disk`'s image bytes, valid until the next Open or Close; none when
    // the disk cannot be opened, with Failure() and Error() saying why.
    ImageReader* Open(const DiskRef& disk);
    void Close();
    std::string_view Failure() const { return failure; }
    int Error() const { return error; }
    // How the open disk's bytes are held, for a catalogue's facts: the archival format
    // rebuilt ("ImageDisk", "Teledisk") and the compression decoded ("gzip" ...), each
    // empty when there is none.
    std::string_view Archival() const { return archival; }
    std::string_view Compressed() const { return compressed; }
    // The stream under the image, for the tests of how far a member is decoded.
    const StreamImage& Stream() const { return stream; }

private:
    ImageReader* Fail(std::string_view why, int errorNumber);
    ImageReader* Unpack(ImageReader& bytes);

    ArchiveSession session;
    HostFile file;
    StreamImage stream;
    SectorImage sectors;
    std::string failure;
    int error = 0;
    std::string_view archival;
    std::string_view compressed;
};

}  // namespace platform::host
