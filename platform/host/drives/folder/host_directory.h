// A drive that is one flat host directory: its regular files (and links to them) and
// subdirectories listed as raw directory entries in byte order of the host names, with
// the short names of short_names.h, and files read and written through buffered
// descriptors. MakeDriveBackend makes one for a ZDOS_x that names a directory.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/drive_backend.h"
#include "platform/host/names/short_names.h"

namespace platform::host {

class HostDirectory final : public DriveBackend {
public:
    HostDirectory(std::string path, const DriveContext& context);
    ~HostDirectory() override;
    HostDirectory(const HostDirectory&) = delete;
    HostDirectory& operator=(const HostDirectory&) = delete;

    [[nodiscard]] DriveStatus Rescan() override;
    std::span<const DirEntry> Entries() const override { return {entries.data(), count}; }
    [[nodiscard]] DriveStatus Open(size_t index, OpenFile& file) override;
    [[nodiscard]] RecordRead ReadRecord(OpenFile& file, std::span<uint8_t, 128> record) override;
    [[nodiscard]] DriveStatus Create(const DirName& name, OpenFile& file) override;
    [[nodiscard]] WriteResult Write(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes) override;
    [[nodiscard]] WriteResult SetSize(OpenFile& file, uint64_t size) override;
    [[nodiscard]] DriveStatus Close(OpenFile& file) override;
    [[nodiscard]] DriveStatus Delete(size_t index) override;
    std::string_view Describe() const override { return path; }
    std::string FilePath(std::string_view nameExt) const override;
    int LastError() const override { return lastError; }

    // The host name behind entry `index` of the last scan.
    std::string_view HostName(size_t index) const;
    // A subfolder, by the short names of its folders: Rescan lists it (and opens, creates
    // and deletes there) until the next EnterFolder. A link is followed only while it
    // stays inside the drive's folder; one that leads out is no folder of the drive.
    [[nodiscard]] DriveStatus EnterFolder(std::span<const DirName> path) override;

private:
    int OpenFolder() const;
    struct Listed {
        uint32_t nameOffset = 0;
        uint32_t nameLength = 0;
        DirEntry entry{};
    };
    DriveStatus Fail(DriveStatus status, int error);
    bool IsPrinter(const struct stat& st) const;
    DriveStatus ReadNames(int scanFd);
    void Order();
    WriteResult Flush(OpenFile& file);
    WriteResult WriteOut(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes);

    std::string path;
    std::string folder;  // the host path below `path` of the folder entered; empty: the root
    DriveContext context;
    const CodePage& codePage;
    FileDescriptor dirFd;
    int lastError = 0;
    size_t count = 0;
    // Scan tables: they only grow, so rescanning a directory costs no allocation once
    // one as large has been seen.
    std::vector<char> namePool;
    std::vector<Listed> listed;
    std::vector<std::string_view> sortedNames;
    std::vector<DirName> names;
    std::vector<DirEntry> entries;
    std::vector<uint32_t> order;
    ShortNamer namer;
};

}  // namespace platform::host
