// Turns a drive mapping into its backend, as declared in drive_backend.h. Takes the
// ZDOS_x value; host_machine.cpp calls it once per mapped drive at start. A regular file
// is told by its content, in this order: a CD-ROM image (or a cue sheet of one), an
// archive (zip, 7z, tar, LZH) of files (a zip, 7z or tar that holds a disk image is left
// to the image drive, a changer of its images), and else a disk image for the image
// drive (raw FAT, MBR, compressed, ImageDisk, Teledisk or DOS 1.x). @LIST is a disk
// changer; a directory, or anything else, is a host directory.
#include <sys/stat.h>

#include <string>

#include "platform/host/drives/archives/archive_listing.h"
#include "platform/host/drives/members/cd_volume.h"
#include "platform/host/drives/members/cue_sheet.h"
#include "platform/host/drives/image/image_drive.h"
#include "platform/host/drives/folder/host_directory.h"
#include "platform/host/drives/members/lzh_members.h"
#include "platform/host/drives/members/member_drive.h"
#include "platform/host/drives/members/packed_members.h"
#include "platform/host/drives/members/zip_members.h"

namespace platform::host {
namespace {

// A cue sheet is a short text; a longer file is no sheet.
constexpr size_t kMaxCueBytes = 64 * 1024;

std::unique_ptr<DriveBackend> CdFromCueSheet(HostFile& sheet, const std::string& mapping, const DriveContext& context)
{
    if (sheet.Size() > kMaxCueBytes)
        return nullptr;
    std::string text(static_cast<size_t>(sheet.Size()), '\0');
    if (!sheet.ReadAt(0, {reinterpret_cast<uint8_t*>(text.data()), text.size()}) || !LooksLikeCueSheet(text))
        return nullptr;
    const auto track = FirstDataTrack(text);
    if (!track)
        return nullptr;
    const auto path = CueFilePath(mapping, track->file);
    struct stat sheetStat {};
    struct stat imageStat {};
    // The sheet's file must be another regular file: a sheet that names itself, a
    // folder or a device is a disk that cannot be read.
    if (!path || ::stat(mapping.c_str(), &sheetStat) != 0 || ::stat(path->c_str(), &imageStat) != 0 ||
        (sheetStat.st_dev == imageStat.st_dev && sheetStat.st_ino == imageStat.st_ino))
        return nullptr;
    HostFile image;
    if (!image.Open(path->c_str()))
        return nullptr;
    const auto layout = FindCdLayout(image, track->startSector * track->sectorBytes);
    if (!layout || layout->sectorBytes != track->sectorBytes)
        return nullptr;
    return std::make_unique<MemberDrive>(*path, mapping, std::make_unique<CdSource>(*layout), context);
}

// The drive of a file told by its content; none when it is no CD or archive of files.
std::unique_ptr<DriveBackend> MakeContentBackend(const std::string& mapping, const DriveContext& context)
{
    HostFile file;
    if (!file.Open(mapping.c_str()))
        return nullptr;
    if (const auto layout = FindCdLayout(file))
        return std::make_unique<MemberDrive>(mapping, mapping, std::make_unique<CdSource>(*layout), context);
    if (auto cue = CdFromCueSheet(file, mapping, context))
        return cue;
    // An LZH archive is always one of files: archives of images are zip, 7z or tar.
    if (LooksLikeLzh(file)) {
        const CodePage& codePage = context.codePage != nullptr ? *context.codePage : DefaultCodePage();
        return std::make_unique<MemberDrive>(mapping, mapping, std::make_unique<LzhSource>(codePage), context);
    }
    std::unique_ptr<MemberSource> archive;
    if (LooksLikeZip(file))
        archive = std::make_unique<ZipSource>();
    else if (LooksLikePackedArchive(file))
        archive = std::make_unique<PackedSource>();
    else
        return nullptr;
    // The archive is listed once here, its members looked at for disk images as they
    // come: the drive keeps the listing, and an archive with an image is a changer
    // instead. One that could not be listed whole for damage is looked through as the
    // changer would; one refused with a reason (a bound, a library missing) holds no
    // image the changer could read either.
    MemberSource& source = *archive;
    source.LookForImages(kDiskImageLook);
    auto drive = std::make_unique<MemberDrive>(mapping, mapping, std::move(archive), context);
    const bool listed = drive->Prime();
    source.LookForImages({});
    if (source.ImageFound() || (!listed && source.ListFailure().empty() && HoldsDiskImages(mapping, kDiskImageLook)))
        return nullptr;
    return drive;
}

}  // namespace

std::unique_ptr<DriveBackend> MakeDriveBackend(const std::string& mapping, const DriveContext& context)
{
    const bool list = !mapping.empty() && mapping.front() == '@';
    if (!list && IsRegularFile(mapping.c_str())) {
        if (auto content = MakeContentBackend(mapping, context))
            return content;
    }
    // A disk image file, an archive of images, or @FILE naming a list of images and
    // archives, is an image drive.
    if (auto image = MakeImageBackend(mapping, context))
        return image;
    // Whatever the path is at the time of each use decides: a directory that is not
    // there, a file, a dangling link or a refused path is a drive without a disk ready.
    return std::make_unique<HostDirectory>(mapping, context);
}

}  // namespace platform::host
