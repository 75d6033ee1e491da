// A drive made at its first use: the machine maps every drive at start but tells and
// lists none of them, so a start costs nothing whatever the mappings hold (an archive
// that takes minutes to list holds only the run that uses its drive). The first
// operation makes the real drive through MakeDriveBackend, which tells the mapping's
// container once and lists it once; a making that a held signal cut short is dropped,
// and the next use makes the drive again. An @LIST is read and bounded when the lazy
// drive is made (64 KiB at most, so its lines about the bounds are said at start as
// before); only the listing of the archives it names waits for the first use.
// host_machine.cpp makes one per mapped drive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/drives/drive_backend.h"

namespace platform::host {

class LazyDrive final : public DriveBackend {
public:
    LazyDrive(std::string mapping, const DriveContext& context);

    [[nodiscard]] DriveStatus Rescan() override;
    std::span<const DirEntry> Entries() const override;
    [[nodiscard]] DriveStatus Open(size_t index, OpenFile& file) override;
    [[nodiscard]] RecordRead ReadRecord(OpenFile& file, std::span<uint8_t, 128> record) override;
    [[nodiscard]] DriveStatus Create(const DirName& name, OpenFile& file) override;
    [[nodiscard]] WriteResult Write(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes) override;
    [[nodiscard]] WriteResult SetSize(OpenFile& file, uint64_t size) override;
    [[nodiscard]] DriveStatus Close(OpenFile& file) override;
    [[nodiscard]] DriveStatus Delete(size_t index) override;
    std::string_view Describe() const override;
    int LastError() const override;
    std::string FilePath(std::string_view nameExt) const override;
    [[nodiscard]] DriveStatus EnterFolder(std::span<const DirName> path) override;
    void NoteSearch(SearchStep step) override;
    DiskFacts Facts() const override;
    MemberFacts FactsOfMember(size_t index) override;
    [[nodiscard]] bool ReadImage(const std::function<bool(std::span<const uint8_t>)>& sink) override;

    // Whether the real drive has been made, for the tests.
    bool Made() const { return real != nullptr; }

private:
    // The real drive, made now if it is not yet; none while a held signal cuts its
    // making short.
    DriveBackend* Real();

    std::string mapping;
    DriveContext context;
    bool list = false;               // an @LIST mapping
    std::vector<std::string> lines;  // its lines, read when the lazy drive was made
    std::unique_ptr<DriveBackend> real;
    int lastError = 0;
};

}  // namespace platform::host
