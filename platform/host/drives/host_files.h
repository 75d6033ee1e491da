// The file services on a host: the drive table (one backend per mapped letter), the
// directory search with its place kept in the block's reserved bytes, and a small fixed
// table of open files with their buffers. Failures of a drive become the critical disk
// error through HostRun. host_machine.cpp makes it at start.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/drives/drive_backend.h"
#include "platform/host/run/host_run.h"
#include "platform/services.h"

namespace platform::host {

inline constexpr size_t kDriveCount = 16;
inline constexpr size_t kOpenFileSlots = 4;
inline constexpr size_t kFileBufferBytes = 64 * 1024;
static_assert(kFileBufferBytes % 128 == 0);

struct DriveTable {
    std::array<std::unique_ptr<DriveBackend>, kDriveCount> backends;
    uint8_t current = 2;  // 0 = A:
    uint32_t ExistingMask() const;
};

class HostFiles final : public FileServices {
public:
    // `keysRead`, when given, is the console's count of keys read: a drive's directory read
    // since the last key, with no change made through these services, is read again only
    // after the next key (the disk cannot have been changed while no key was awaited).
    // `codePage`, when given, is the code page whose upper case the file name parse
    // applies from 80h up (as to a-z), so that a name typed in either case finds its file.
    HostFiles(DriveTable& drives, HostRun& run, const uint64_t* keysRead = nullptr,
              const CodePage* codePage = nullptr);

    void SetTransferAddress(std::span<uint8_t> area) override;
    [[nodiscard]] ParseResult ParseFileName(std::string_view text, Fcb& fcb) override;
    [[nodiscard]] SearchResult SearchFirst(Fcb& fcb) override;
    [[nodiscard]] SearchResult SearchNext(Fcb& fcb) override;
    [[nodiscard]] SearchResult SearchFirst(ExtendedFcb& fcb) override;
    [[nodiscard]] SearchResult SearchNext(ExtendedFcb& fcb) override;
    [[nodiscard]] FileResult Open(Fcb& fcb) override;
    [[nodiscard]] RecordRead ReadSequential(Fcb& fcb) override;
    [[nodiscard]] FileResult Close(Fcb& fcb) override;
    [[nodiscard]] FileResult Delete(Fcb& fcb) override;
    [[nodiscard]] FileResult Create(Fcb& fcb) override;
    void SetRandomRecordField(Fcb& fcb) override;
    [[nodiscard]] WriteResult RandomBlockWrite(Fcb& fcb, uint16_t count) override;

    // End of run: every open file flushed and closed.
    void CloseAll();

private:
    struct Slot {
        bool inUse = false;
        bool created = false;
        uint8_t drive = 0;
        uint32_t generation = 0;
        DirName name{};
        OpenFile file;
    };
    // Which entries a search finds: none for an ordinary block.
    struct SearchKind {
        bool extended = false;
        uint8_t attribute = 0;
    };

    int DriveIndex(uint8_t fcbDrive) const;
    bool Raise(size_t drive, DriveStatus status);
    bool Rescan(size_t drive);
    bool FreshTable(size_t drive) const;
    SearchResult Search(Fcb& fcb, SearchKind kind, bool first);
    void PutFound(size_t drive, const DirEntry& entry, SearchKind kind);
    int FindEntry(size_t drive, const DirName& pattern, size_t from);
    void IndexNames(size_t drive);
    Slot* SlotOf(const Fcb& fcb);
    Slot* FreeSlot(const Fcb& fcb);
    void Bind(Fcb& fcb, size_t slotIndex, size_t drive, const DirName& name);
    void ReportLost(const Slot& slot);
    DriveBackend& Backend(size_t drive) { return *drives.backends[drive]; }

    DriveTable& drives;
    HostRun& run;
    const uint64_t* keysRead = nullptr;
    const CodePage* codePage = nullptr;
    std::array<bool, kDriveCount> fresh{};
    std::array<uint64_t, kDriveCount> keysAtScan{};
    // Per drive, the positions of the last reading's entries in order of their names
    // (equal names in directory order), so that opening a name costs no walk through a
    // large directory. Made at the first name looked up after a reading (indexStale),
    // grown then, never shrunk.
    std::array<std::vector<uint32_t>, kDriveCount> byName;
    std::array<size_t, kDriveCount> indexed{};
    std::array<bool, kDriveCount> indexStale{};
    std::span<uint8_t> transfer;
    std::array<uint8_t, 128> defaultTransfer{};
    uint32_t generations = 0;
    std::array<Slot, kOpenFileSlots> slots{};
    // Left unset: a buffer's bytes are only read once a file has filled them, so the
    // pages of a slot never used are never touched (zeroing all four cost 64 page faults
    // at each start).
    std::array<std::array<uint8_t, kFileBufferBytes>, kOpenFileSlots> buffers;
};

}  // namespace platform::host
