// Disk capture: asks for a drive, marks the disk by the IO.SYS probe and turns each normal
// directory entry into a catalogue record at the append position. Takes the session and
// the platform's console and file services; called by the session's state machine.
#include "disk_cataloguer/disk_capture.h"

#include <algorithm>

#include "disk_cataloguer/texts.h"

namespace disk_cataloguer {

namespace {

using namespace std::string_view_literals;

// Each name is three or five bytes with its NUL; drive 16 and anything the host could
// report beyond it share the last name.
constexpr std::string_view kDriveNames[] = {
    "A:\0"sv, "B:\0"sv, "C:\0"sv, "D:\0"sv, "E:\0"sv, "F:\0"sv, "G:\0"sv, "H:\0"sv, "I:\0"sv,
    "J:\0"sv, "K:\0"sv, "L:\0"sv, "M:\0"sv, "N:\0"sv, "O:\0"sv, "P:\0"sv, "U/I:\0"sv,
};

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

uint8_t ChooseDrive(uint8_t key, uint8_t defaultDrive)
{
    if (key >= 'A' && key <= 'P')
        return static_cast<uint8_t>(key - 'A');
    if (key >= 'a' && key <= 'p')
        return static_cast<uint8_t>(key - 'a');
    return defaultDrive;
}

std::string_view DriveName(uint8_t drive)
{
    return kDriveNames[std::min<size_t>(drive, std::size(kDriveNames) - 1)];
}

SessionState RunDiskCycle(CatalogSession& session)
{
    session.diskStartCount = session.recordCount;
    IncrementDigits(session.diskNumber);
    return SessionState::DrivePrompt;
}

SessionState RunDrivePrompt(CatalogSession& session, platform::Console& console)
{
    if (ConsolePrint(console, text::DrivePrompt) == platform::Io::CtrlC)
        return CtrlCState(session);
    const platform::KeyRead key = ReadKey(console);
    if (key.io == platform::Io::CtrlC)
        return CtrlCState(session);
    // The choice stands even when the disk then proves empty or unreadable.
    session.defaultDrive = ChooseDrive(key.key, session.defaultDrive);
    if (ConsolePrint(console, DriveName(session.defaultDrive)) == platform::Io::CtrlC)
        return CtrlCState(session);
    return SessionState::Capture;
}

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

SessionState RunBufferFull(CatalogSession& session, platform::Console& console)
{
    // Rolled back before the message, so a Ctrl-C during it finds the disk already gone.
    Rollback(session);
    if (ConsolePrint(console, text::BufferFull) == platform::Io::CtrlC)
        return CtrlCState(session);
    return SessionState::ListingPrompt;
}

}  // namespace disk_cataloguer
