// Disk capture: marks the disk by the IO.SYS probe and turns each normal directory entry
// into a catalogue record at the append position. Takes the session record and the
// platform's file services; called by the session's state machine.
#include "disk_cataloguer/disk_capture.h"

#include <span>

namespace disk_cataloguer {

namespace {

constexpr platform::DirName kProbeName = {'I', 'O', ' ', ' ', ' ', ' ', ' ', ' ', 'S', 'Y', 'S'};
constexpr platform::DirName kAllFilesName = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};
constexpr uint8_t kProbeAttribute = platform::kAttrHidden | platform::kAttrSystem;

platform::SearchResult Probe(CatalogSession& session, platform::FileServices& files)
{
    session.probeBlock = platform::ExtendedFcb{};
    session.probeBlock.attribute = kProbeAttribute;
    session.probeBlock.fcb.SetDrive(static_cast<uint8_t>(session.defaultDrive + 1));
    session.probeBlock.fcb.SetName(kProbeName);
    return files.SearchFirst(session.probeBlock);
}

// Stores the entry in the transfer area as the next record. False when that record
// carried the append position to the limit.
bool AppendRecord(CatalogSession& session)
{
    const auto found = std::span<const uint8_t>(session.transferArea).first<platform::kFoundEntrySize>();
    const auto record =
        std::span<uint8_t>(session.catalogBuffer).subspan(session.recordCount * kRecordLength).first<kRecordLength>();
    BuildCatalogRecord(found, session.diskNumber, session.systemFlag, record);
    ++session.recordCount;
    return session.recordCount * kRecordLength < kBufferLimit;
}

}  // namespace

SessionState RunCapture(CatalogSession& session, platform::FileServices& files)
{
    const platform::SearchResult probe = Probe(session, files);
    if (probe == platform::SearchResult::DiskError)
        return SessionState::DiskError;
    session.systemFlag = probe == platform::SearchResult::Found ? kSystemDisk : kNoSystemDisk;

    session.searchBlock = platform::Fcb{};
    session.searchBlock.SetDrive(static_cast<uint8_t>(session.defaultDrive + 1));
    session.searchBlock.SetName(kAllFilesName);
    platform::SearchResult result = files.SearchFirst(session.searchBlock);
    if (result == platform::SearchResult::NoMatch)
        return SessionState::DrivePrompt;  // an empty disk keeps its number for the next
    while (result == platform::SearchResult::Found) {
        if (!AppendRecord(session))
            return SessionState::BufferFull;
        result = files.SearchNext(session.searchBlock);
    }
    return result == platform::SearchResult::DiskError ? SessionState::DiskError : SessionState::DiskCycle;
}

}  // namespace disk_cataloguer
