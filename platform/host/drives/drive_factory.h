// The drive factory: turns a ZDOS_x value into its drive (MakeDriveBackend, declared in
// drive_backend.h). A mapping's file is told once, from one table of container kinds
// tried in order, opened once and listed once: a CD-ROM image or a cue sheet of one, an
// LZH archive, a zip, 7z or tar archive (bare or compressed, or a zip behind a program),
// a program carrying an LZH archive (a self-extractor), else a disk image. An
// archive is listed by its member source with a look for disk images; that one listing
// makes either the drive of its files or, when it holds an image, the changer of its
// images. @LIST names a list of images and archives, each archive standing for its
// images as the same listing finds them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/host/drives/archives/archive_members.h"
#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/drive_backend.h"
#include "platform/host/drives/image/disk_changer.h"

namespace platform::host {

// What the one listing of an archive found for a changer: its image members and those
// whose bytes cannot be read at all (disks that cannot be read), in the archive's
// order, at most kMaxDisks of them (`count` counts every one met); why it could not be
// listed to its end; and the archive as it was listed.
struct ArchiveDisks {
    ArchiveKind kind = ArchiveKind::None;
    std::vector<ArchiveMember> members;
    size_t images = 0;
    size_t count = 0;
    std::string failure;
    FileIdentity identity;
};

// The disks of `path` when it is a zip, 7z or tar archive (kind None for any other file).
ArchiveDisks ListArchiveDisks(const std::string& path);

// The disks of a changer made of `paths`: an archive gives its image members (and those
// it cannot read) in its own order; any other path is one disk. An archive that cannot
// be listed to its end adds a disk that cannot be read, saying why. At most one disk
// more than kMaxDisks is given.
std::vector<DiskRef> ExpandDisks(const std::vector<std::string>& paths);

// One disk of a changer (a list's line, or an image member of an archive) as a drive of
// its own that always holds it, for tools that catalogue every disk of a set.
std::unique_ptr<DriveBackend> MakeDiskDrive(const DiskRef& disk, const DriveContext& context);

// A list drive in two steps. The list of `mapping` ("@LIST") read and parsed, bounded
// (64 KiB, 4,096 images; a bound passed is said on the run's lines and gives no lines):
// cheap, so done when the machine is made. Then the changer of those lines, their
// archives listed (ExpandDisks): at the drive's first use.
std::vector<std::string> ReadDiskListLines(const std::string& mapping, const DriveContext& context);
std::unique_ptr<DriveBackend> MakeListDrive(const std::string& mapping, const std::vector<std::string>& lines,
                                            const DriveContext& context);

}  // namespace platform::host
