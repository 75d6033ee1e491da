// Opening one disk: the container first (file, compressed file, archive member), then
// what its bytes are (an archival format rebuilt into sectors, or an image as it is).
#include "platform/host/drives/image/image_source.h"

#include <array>
#include <cerrno>

#include "platform/host/drives/image/image_formats.h"

namespace platform::host {
namespace {

std::string_view CompressionName(Compression compression)
{
    switch (compression) {
    case Compression::Gzip: return "gzip";
    case Compression::Xz: return "xz";
    case Compression::Zstd: return "zstd";
    case Compression::Bzip2: return "bzip2";
    case Compression::None: break;
    }
    return {};
}

}  // namespace

void ImageSource::Close()
{
    sectors.Clear();
    stream.Close();
    file.Close();
    failure.clear();
    error = 0;
    archival = {};
    compressed = {};
}

ImageReader* ImageSource::Fail(std::string_view why, int errorNumber)
{
    failure = why;
    error = errorNumber;
    return nullptr;
}

ImageReader* ImageSource::Unpack(ImageReader& bytes)
{
    // The archival formats are told by a signature in their first 12 bytes.
    std::array<uint8_t, 12> head{};
    if (bytes.Size() < head.size() || !bytes.ReadAt(0, head))
        return bytes.Failure().empty() ? &bytes : Fail(bytes.Failure(), EIO);
    for (const ImageFormat& format : ImageFormats()) {
        if (format.rebuild == nullptr || !format.matches(head, 0))
            continue;
        if (!format.rebuild(bytes, sectors))
            return Fail(!bytes.Failure().empty() ? bytes.Failure() : sectors.Failure(), EIO);
        archival = format.name;
        return &sectors;
    }
    return &bytes;
}

ImageReader* ImageSource::Open(const DiskRef& disk)
{
    // The stream of the disk before must end before the archive session moves on.
    Close();
    if (!disk.failure.empty())
        return Fail(disk.failure, EIO);
    if (disk.kind != ArchiveKind::None) {
        std::string why;
        auto member = session.OpenMember(disk.Path(), disk.kind, disk.member, disk.listed, why);
        if (member == nullptr)
            return Fail(why, EIO);
        if (!stream.Open(std::move(member)))
            return Fail(stream.Failure(), EFBIG);
        return Unpack(stream);
    }
    session.Close();
    if (!file.Open(disk.Path().c_str()))
        return Fail({}, errno != 0 ? errno : ENOENT);
    std::array<uint8_t, 6> magic{};
    if (file.Size() >= magic.size() && file.ReadAt(0, magic) && CompressionOf(magic) != Compression::None) {
        compressed = CompressionName(CompressionOf(magic));
        std::string why;
        auto decoded = OpenCompressedFile(disk.Path(), why);
        file.Close();
        if (decoded == nullptr)
            return Fail(why, EIO);
        if (!stream.Open(std::move(decoded)))
            return Fail(stream.Failure(), EFBIG);
        return Unpack(stream);
    }
    return Unpack(file);
}

}  // namespace platform::host
