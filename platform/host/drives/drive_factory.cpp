// Turns a drive mapping into its backend, as declared in drive_backend.h. Takes the
// ZDOS_x value; host_machine.cpp calls it once per mapped drive at start. The order:
// @LIST is a disk changer; a regular file is taken by its content (an archive that
// holds disk images is a changer of them; any other file is a disk image, found as
// raw FAT, MBR, compressed, ImageDisk, Teledisk or DOS 1.x by the image source); a
// directory, or anything else, is a host directory.
#include "platform/host/drives/fat_drive.h"
#include "platform/host/drives/host_directory.h"

namespace platform::host {

std::unique_ptr<DriveBackend> MakeDriveBackend(const std::string& mapping, const DriveContext& context)
{
    // A disk image file, an archive of images, or @FILE naming a list of images and
    // archives, is an image drive.
    if (auto image = MakeImageBackend(mapping, context))
        return image;
    // Whatever the path is at the time of each use decides: a directory that is not
    // there, a file, a dangling link or a refused path is a drive without a disk ready.
    return std::make_unique<HostDirectory>(mapping, context);
}

}  // namespace platform::host
