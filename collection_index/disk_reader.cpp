// One host file read as disks (disk_reader.h). An archive that holds disk images is a
// set: each image a disk of its own through MakeDiskDrive. Any other file is one drive
// through MakeDriveBackend. Each disk's folders are walked through EnterFolder, each
// file read record by record for its hashes, and a file whose name says it is an
// archive or an image is also copied into the private temporary folder and read as a
// disk of its own, one chain step further.
#include "collection_index/disk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <span>

#include "collection_index/content_hash.h"
#include "platform/host/drives/drive_factory.h"
#include "platform/host/names/code_page.h"
#include "platform/host/run/file_descriptor.h"

namespace collection_index {

namespace {

using platform::DirEntry;
using platform::DirName;
using platform::host::DriveBackend;
using platform::host::DriveStatus;

constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;

// Extensions of the files taken for disks or archives by their name.
constexpr std::array<std::string_view, 24> kDiskExtensions = {
    "img", "ima", "dsk", "vfd", "flp", "fdi", "imd", "td0", "iso", "cue", "bin", "zip",
    "7z",  "tar", "tgz", "gz",  "xz",  "bz2", "zst", "lzh", "lha", "raw", "360", "720"};
// The sizes of the floppies DOS wrote (160K ... 2.88M, and the DMF 1.68M).
constexpr std::array<uint64_t, 9> kFloppySizes = {163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 1720320,
                                                  2949120};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool HasDiskExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
        return false;
    const std::string ext = Lower(name.substr(dot + 1));
    return std::find(kDiskExtensions.begin(), kDiskExtensions.end(), ext) != kDiskExtensions.end();
}

std::string Utf8(std::span<const uint8_t> bytes)
{
    std::string out;
    platform::host::DefaultCodePage().ToUtf8(bytes, out);
    return out;
}

std::string TrimmedUtf8(std::span<const uint8_t> bytes)
{
    size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == ' ')
        --n;
    return Utf8(bytes.first(n));
}

std::string NameExt(const DirName& name)
{
    std::string text = TrimmedUtf8(std::span(name).first(8));
    const std::string ext = TrimmedUtf8(std::span(name).subspan(8, 3));
    if (!ext.empty()) {
        text += '.';
        text += ext;
    }
    return text;
}

std::string FolderText(const std::vector<DirName>& path)
{
    if (path.empty())
        return "\\";
    std::string text;
    for (const DirName& n : path) {
        text += '\\';
        text += NameExt(n);
    }
    return text;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = platform::host::RetryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

class Reader {
public:
    Reader(const ReadOptions& options, DiskSink& sink)
        : options(options), sink(sink), buffer(kPieceBytes), piece(kPieceBytes)
    {
    }

    void ReadContainer(const std::string& path, const std::string& chain, int steps, bool recordUnreadable);
    HostFileOutcome outcome;

private:
    bool Stopped() const { return options.stop != nullptr && options.stop->load(std::memory_order_relaxed); }
    void ReadDisk(DriveBackend& drive, DiskRow row, int steps, bool recordUnreadable);
    void WalkDisk(DriveBackend& drive, uint32_t disk, DiskRow& totals, int steps);
    void ReadContent(DriveBackend& drive, size_t index, FileRow& row, const std::string& nestedChain, int steps);
    void ReadNested(const std::string& tempPath, const std::string& chain, int steps);
    void ImageHash(DriveBackend& drive, DiskRow& totals);

    // The records of a file are gathered into pieces of this size before they are
    // hashed and copied out: a SHA-256 update and a write per 128-byte record cost more
    // than the hashing itself.
    static constexpr size_t kPieceBytes = 64 * 1024;

    const ReadOptions& options;
    DiskSink& sink;
    std::vector<uint8_t> buffer;  // the open file's, for the drive
    std::vector<uint8_t> piece;   // the records gathered
    uint32_t nextDisk = 0;
    uint32_t nestedFiles = 0;
};

void Reader::ReadContainer(const std::string& path, const std::string& chain, int steps, bool recordUnreadable)
{
    platform::host::DriveContext context;
    context.temporaryFolder = options.temporaryFolder;
    const platform::host::ArchiveDisks set = platform::host::ListArchiveDisks(path);
    if (set.kind != platform::host::ArchiveKind::None && set.images > 0) {
        for (const platform::host::DiskRef& ref : platform::host::ExpandDisks({path})) {
            if (Stopped())
                return;
            DiskRow row;
            row.chain = chain + "(" + ref.member.name + ")";
            if (!ref.failure.empty()) {
                row.reason = ref.failure;
                ++outcome.disks;
                ++outcome.unreadable;
                const uint32_t disk = nextDisk++;
                sink.OpenDisk(disk, row);
                sink.CloseDisk(disk, row);
                continue;
            }
            const auto drive = platform::host::MakeDiskDrive(ref, context);
            ReadDisk(*drive, std::move(row), steps + 1, true);
        }
        return;
    }
    const auto drive = platform::host::MakeDriveBackend(path, context);
    DiskRow row;
    row.chain = chain;
    ReadDisk(*drive, std::move(row), steps, recordUnreadable);
}

void Reader::ReadDisk(DriveBackend& drive, DiskRow row, int steps, bool recordUnreadable)
{
    const DriveStatus status = drive.Rescan();
    row.facts = drive.Facts();
    if (status != DriveStatus::Ok) {
        if (!recordUnreadable)
            return;
        row.reason = !row.facts.reason.empty() ? row.facts.reason : "not a disk the drives can read";
    } else {
        for (const DirEntry& e : drive.Entries())
            if ((e.Attribute() & kVolume) != 0 && (e.Attribute() & kDirectory) == 0 && row.label.empty())
                row.label = TrimmedUtf8(std::span(e.bytes).first(11));
    }
    ++outcome.disks;
    const uint32_t disk = nextDisk++;
    sink.OpenDisk(disk, row);
    if (status == DriveStatus::Ok) {
        WalkDisk(drive, disk, row, steps);
        ImageHash(drive, row);
        // A disk with no volume of its own (an archive, a CD) holds the bytes of all its
        // files, in every folder, not only those of the folder its drive listed first.
        // A volume whose facts could not be read (no format) keeps none.
        if (!row.facts.volume && !row.facts.format.empty())
            row.facts.totalBytes = row.fileBytes;
    }
    if (!row.reason.empty())
        ++outcome.unreadable;
    sink.CloseDisk(disk, row);
}

void Reader::ImageHash(DriveBackend& drive, DiskRow& totals)
{
    if (!options.hashes)
        return;
    ContentHash hash;
    const bool whole = drive.ReadImage([&](std::span<const uint8_t> piece) {
        hash.Add(piece);
        return !Stopped();
    });
    if (whole)
        totals.sha256 = hash.Sha256Hex();
}

void Reader::WalkDisk(DriveBackend& drive, uint32_t disk, DiskRow& totals, int steps)
{
    std::vector<std::vector<DirName>> folders{{}};
    uint64_t entries = 0;
    // A volume holds no more entries than its bytes hold 32-byte slots.
    const uint64_t limit = totals.facts.totalBytes == 0
                               ? kMaxEntriesPerDisk
                               : std::min(kMaxEntriesPerDisk, std::max<uint64_t>(4096, totals.facts.totalBytes / 32));
    // The first clusters of the folders walked or waiting: a damaged image may give two
    // folder entries the same cluster (a folder reached twice, or an ancestor), and each
    // such folder is walked once, so the walk cannot double at every level.
    std::set<uint32_t> clusters;
    while (!folders.empty() && !Stopped()) {
        const std::vector<DirName> path = std::move(folders.back());
        folders.pop_back();
        if (drive.EnterFolder(path) != DriveStatus::Ok || drive.Rescan() != DriveStatus::Ok)
            continue;
        const std::vector<DirEntry> listed(drive.Entries().begin(), drive.Entries().end());
        const std::string folder = FolderText(path);
        size_t subfolders = 0;
        for (size_t i = 0; i < listed.size() && !Stopped(); ++i) {
            const DirEntry& e = listed[i];
            const DirName name = e.Name();
            if (name[0] == '.' || (e.Attribute() & kVolume) != 0)
                continue;
            if (++entries > limit) {
                totals.reason = "its folders hold more entries than the volume can (the walk stopped)";
                return;
            }
            FileRow row{folder, NameExt(name), Utf8(name), e.Size(), e.Date(), e.Time(), e.Attribute(), {}, {}, {}, {}, {}};
            if ((e.Attribute() & kDirectory) != 0) {
                const uint32_t cluster = static_cast<uint32_t>(e.bytes[20] | e.bytes[21] << 8) << 16 | e.FirstCluster();
                if (path.size() < kMaxFolderDepth && (cluster < 2 || clusters.insert(cluster).second)) {
                    folders.push_back(path);
                    folders.back().push_back(name);
                    ++subfolders;
                }
            } else {
                ++totals.fileCount;
                totals.fileBytes += e.Size();
                platform::host::MemberFacts stored = drive.FactsOfMember(i);
                row.method = std::move(stored.method);
                if (stored.hasCrc)
                    row.storedCrc32 = stored.storedCrc;
                if (options.hashes) {
                    const bool nested = steps < kMaxChainSteps && HasDiskExtension(row.name);
                    const std::string prefix = folder == "\\" ? folder : folder + "\\";
                    ReadContent(drive, i, row, nested ? totals.chain + "(" + prefix + row.name + ")" : "", steps);
                }
            }
            sink.AddFile(disk, std::move(row));
        }
        // The files of a folder are in its order; its subfolders are walked in theirs.
        std::reverse(folders.end() - static_cast<std::ptrdiff_t>(subfolders), folders.end());
    }
}

void Reader::ReadContent(DriveBackend& drive, size_t index, FileRow& row, const std::string& nestedChain, int steps)
{
    platform::host::OpenFile file;
    file.buffer = buffer;
    if (drive.Open(index, file) != DriveStatus::Ok) {
        row.reason = "cannot be opened";
        return;
    }
    platform::host::FileDescriptor nested;
    std::string tempPath;
    if (!nestedChain.empty()) {
        tempPath = options.temporaryFolder + "/nested-" + std::to_string(nestedFiles++);
        nested = platform::host::FileDescriptor(platform::host::RetryOnInterrupt(
            [&] { return ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); }));
    }
    ContentHash hash;
    uint64_t left = row.size;
    bool written = nested.IsOpen();
    size_t gathered = 0;
    const auto pass = [&] {
        const auto bytes = std::span<const uint8_t>(piece).first(gathered);
        hash.Add(bytes);
        if (written)
            written = WriteAll(nested.Get(), bytes);
        gathered = 0;
    };
    while (left > 0) {
        const auto record = std::span<uint8_t, 128>(piece.data() + gathered, 128);
        const platform::RecordRead r = drive.ReadRecord(file, record);
        if (r != platform::RecordRead::Full && r != platform::RecordRead::Partial) {
            row.reason = r == platform::RecordRead::EndOfFile ? "shorter than its entry" : "a read failed";
            break;
        }
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(left, 128));
        gathered += taken;
        left -= taken;
        if (r == platform::RecordRead::Partial && left > 0) {
            row.reason = "shorter than its entry";
            break;
        }
        if (piece.size() - gathered < 128)
            pass();
    }
    pass();
    static_cast<void>(drive.Close(file));
    if (row.reason.empty()) {
        row.crc32 = hash.Crc32();
        row.sha256 = hash.Sha256Hex();
    }
    if (nested.IsOpen()) {
        nested = platform::host::FileDescriptor();
        if (written && row.reason.empty())
            ReadNested(tempPath, nestedChain, steps + 1);
        ::unlink(tempPath.c_str());
    }
}

void Reader::ReadNested(const std::string& tempPath, const std::string& chain, int steps)
{
    // A file found on a disk that the drives cannot read is only a file: its name
    // promised a disk, but nothing is recorded for it beyond its entry.
    ReadContainer(tempPath, chain, steps, false);
}

}  // namespace

bool LooksLikeDisk(const std::string& path, uint64_t size)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return HasDiskExtension(name) || std::find(kFloppySizes.begin(), kFloppySizes.end(), size) != kFloppySizes.end();
}

HostFileOutcome ReadHostFile(const std::string& path, uint64_t size, const ReadOptions& options, DiskSink& sink)
{
    Reader reader(options, sink);
    reader.ReadContainer(path, "", 0, LooksLikeDisk(path, size));
    reader.outcome.stopped = options.stop != nullptr && options.stop->load();
    return reader.outcome;
}

}  // namespace collection_index
