// The cataloguer's control: command-line scan, help, start-up, the phases of a catalogue
// session with every prompt of them (the drive prompt and the full buffer included),
// Ctrl-C targets, disk-error rollback and the exit steps. Takes one CatalogSession and
// the platform's services; main() runs it once.
#include "disk_cataloguer/catalog_session.h"

#include <algorithm>

#include "disk_cataloguer/disk_capture.h"
#include "disk_cataloguer/listing_file.h"
#include "disk_cataloguer/record_sort.h"
#include "disk_cataloguer/texts.h"

namespace disk_cataloguer {

using platform::Io;

platform::Io ConsolePrint(platform::Console& console, std::string_view text)
{
    for (char c : text) {
        if (c == '\0')
            break;
        if (console.DisplayChar(static_cast<uint8_t>(c)) == Io::CtrlC)
            return Io::CtrlC;
    }
    return Io::Done;
}

platform::KeyRead ReadKey(platform::Console& console) { return console.ReadKeyNoEcho(); }

void IncrementDigits(std::span<char> digits)
{
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] < '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
}

bool ApplySwitch(uint8_t key, ListMode& mode)
{
    switch (key) {
    case 'A': case 'a': mode = ListMode::A; return true;
    case 'S': case 's': mode = ListMode::S; return true;
    case 'D': case 'd': mode = ListMode::D; return true;
    case 'K': case 'k': mode = ListMode::K; return true;
    case 'Y': case 'y': return true;
    default: return false;
    }
}

CommandLineChoice ScanCommandLine(const platform::CommandTail& tail, ListMode mode)
{
    const size_t length = std::min<size_t>(tail.length, tail.text.size());
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = tail.text[i];
        if (c == '\r')
            break;
        if (c == '?')
            return {true, mode};
        if (c == '/') {
            // Only the first slash counts; the character after it may be the closing CR.
            const uint8_t next = i + 1 < tail.text.size() ? tail.text[i + 1] : '\r';
            const bool accepted = ApplySwitch(next, mode);
            // "/?" asks for the help like "?" does; any other refused switch gets it too.
            return {!accepted, mode, !accepted && next != '?'};
        }
    }
    return {false, mode};
}

SortChoice ChooseSort(ListMode mode, uint16_t recordCount)
{
    if (recordCount < 2 || mode == ListMode::K)
        return SortChoice::None;
    return mode == ListMode::D ? SortChoice::ByDisk : SortChoice::ByName;
}

void Rollback(CatalogSession& session) { session.recordCount = session.diskStartCount; }

SessionState CtrlCState(const CatalogSession& session)
{
    // Before the first catalogue the platform's default course has ended the program.
    return session.ctrlCTarget.value_or(SessionState::Ended);
}

namespace {

using namespace std::string_view_literals;

// Each name is three or five bytes with its NUL; drive 16 and anything the host could
// report beyond it share the last name.
constexpr std::string_view kDriveNames[] = {
    "A:\0"sv, "B:\0"sv, "C:\0"sv, "D:\0"sv, "E:\0"sv, "F:\0"sv, "G:\0"sv, "H:\0"sv, "I:\0"sv,
    "J:\0"sv, "K:\0"sv, "L:\0"sv, "M:\0"sv, "N:\0"sv, "O:\0"sv, "P:\0"sv, "U/I:\0"sv,
};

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

namespace {

SessionState RunCommandLine(CatalogSession& session, platform::Services& os)
{
    const CommandLineChoice choice = ScanCommandLine(os.commandTail, session.listMode);
    if (choice.help) {
        session.exitStatus = choice.refused ? platform::ExitStatus::Refused : platform::ExitStatus::Done;
        return SessionState::Help;
    }
    session.listMode = choice.mode;
    session.startDrive = os.drives.CurrentDrive();
    session.defaultDrive = session.startDrive;
    os.events.CatchDiskErrors();
    return SessionState::NewSession;
}

SessionState RunHelp(platform::Console& console)
{
    if (ConsolePrint(console, text::VersionLine) == Io::Done)
        (void)ConsolePrint(console, text::HelpText);
    return SessionState::Ended;
}

SessionState RunNewSession(CatalogSession& session, platform::Services& os)
{
    if (!session.ctrlCTarget)
        os.events.CatchCtrlC();
    session.ctrlCTarget = SessionState::ListingPrompt;
    IncrementDigits(session.fileNumber);
    session.suppressedCount = 0;
    os.files.SetTransferAddress(session.transferArea);
    // The catalogue is emptied before the screen is cleared, so a Ctrl-C during the
    // version line lists an empty catalogue rather than the last one under a new number.
    // Emptied by its count: a record is written whole as it is taken and nothing reads
    // past the last one, so the buffer's pages are touched only as records fill them.
    session.recordCount = 0;
    session.diskStartCount = 0;
    session.diskNumber = {'0', '0', '0'};
    if (ConsolePrint(os.console, text::ClearScreen) == Io::CtrlC ||
        ConsolePrint(os.console, text::VersionLine) == Io::CtrlC)
        return CtrlCState(session);
    return SessionState::DiskCycle;
}

// The collection phase: each disk begins by taking the mark it rolls back to and its
// number; the drive prompt names the drive the capture reads.
SessionState RunDiskCycle(CatalogSession& session)
{
    session.diskStartCount = session.recordCount;
    IncrementDigits(session.diskNumber);
    return SessionState::DrivePrompt;
}

SessionState RunDrivePrompt(CatalogSession& session, platform::Console& console)
{
    if (ConsolePrint(console, text::DrivePrompt) == Io::CtrlC)
        return CtrlCState(session);
    const platform::KeyRead key = ReadKey(console);
    if (key.io == Io::CtrlC)
        return CtrlCState(session);
    // The choice stands even when the disk then proves empty or unreadable.
    session.defaultDrive = ChooseDrive(key.key, session.defaultDrive);
    if (ConsolePrint(console, DriveName(session.defaultDrive)) == Io::CtrlC)
        return CtrlCState(session);
    return SessionState::Capture;
}

SessionState RunBufferFull(CatalogSession& session, platform::Console& console)
{
    // Rolled back before the message, so a Ctrl-C during it finds the disk already gone.
    Rollback(session);
    if (ConsolePrint(console, text::BufferFull) == Io::CtrlC)
        return CtrlCState(session);
    return SessionState::ListingPrompt;
}

SessionState RunDiskError(CatalogSession& session, platform::Console& console)
{
    Rollback(session);
    if (ConsolePrint(console, text::DiskError) == Io::CtrlC)
        return CtrlCState(session);
    return SessionState::DrivePrompt;
}

Io PrintListingPrompt(const CatalogSession& session, platform::Console& console)
{
    if (ConsolePrint(console, text::ListingPromptStart) == Io::CtrlC ||
        console.DisplayChar(static_cast<uint8_t>('A' + session.startDrive)) == Io::CtrlC ||
        ConsolePrint(console, text::ListingPromptFile) == Io::CtrlC ||
        console.DisplayChar(static_cast<uint8_t>(session.fileNumber[0])) == Io::CtrlC ||
        console.DisplayChar(static_cast<uint8_t>(session.fileNumber[1])) == Io::CtrlC)
        return Io::CtrlC;
    return ConsolePrint(console, text::ListingPromptEnd);
}

SessionState RunListingPrompt(CatalogSession& session, platform::Console& console)
{
    session.ctrlCTarget = SessionState::AnotherPrompt;
    if (PrintListingPrompt(session, console) == Io::CtrlC)
        return CtrlCState(session);
    return ReadKey(console).io == Io::CtrlC ? CtrlCState(session) : SessionState::MakeListing;
}

void SortForListing(CatalogSession& session)
{
    switch (ChooseSort(session.listMode, session.recordCount)) {
    case SortChoice::None: break;
    case SortChoice::ByName: SortRecordsByName(session); break;
    case SortChoice::ByDisk: SortRecordsByDisk(session); break;
    }
}

ListingResult WriteListing(ListingFile& file, CatalogSession& session, platform::Services& os)
{
    ListingResult result = CreateListingFile(file, session.startDrive, session.fileNumber);
    if (result == ListingResult::Done)
        result = WriteListingHeader(file, os.drives.Today());
    if (result == ListingResult::Done)
        result = WriteListingEntries(file, session);
    if (result == ListingResult::Done)
        result = WriteListingSummary(file, session);
    return result == ListingResult::Done ? CloseListingFile(file) : result;
}

// A failed listing keeps the catalogue: the message, then "Another catalog session?",
// where R and a switch list the same records into the next file number. The file is
// closed before the message, so a Ctrl-C during it leaves nothing open.
SessionState ReportListingFailure(platform::Console& console, std::string_view message)
{
    // The listing phase's Ctrl-C target is AnotherPrompt as well, so either way it goes on there.
    (void)ConsolePrint(console, message);
    return SessionState::AnotherPrompt;
}

SessionState RunMakeListing(CatalogSession& session, platform::Services& os)
{
    if (ConsolePrint(os.console, text::PreparingFile) == Io::CtrlC)
        return CtrlCState(session);
    SortForListing(session);
    ListingFile file{os.files, session.transferArea};
    const ListingResult result = WriteListing(file, session, os);
    // A file abandoned by a failure or a disk error is closed with what it holds.
    AbandonListingFile(file);
    session.exitStatus = result == ListingResult::Done ? platform::ExitStatus::Done : platform::ExitStatus::Failed;
    switch (result) {
    case ListingResult::Done: return SessionState::AnotherPrompt;
    case ListingResult::OpenFailed: return ReportListingFailure(os.console, text::UnableToOpen);
    case ListingResult::WriteFailed: return ReportListingFailure(os.console, text::FileWriteError);
    case ListingResult::DiskError: break;
    }
    return SessionState::DiskError;
}

SessionState RunAnotherPrompt(CatalogSession& session, platform::Console& console)
{
    session.ctrlCTarget = SessionState::Exit;
    if (ConsolePrint(console, text::AnotherSession) == Io::CtrlC)
        return CtrlCState(session);
    const platform::KeyRead key = ReadKey(console);
    if (key.io == Io::CtrlC)
        return CtrlCState(session);
    if (key.key == 'R' || key.key == 'r')
        return SessionState::RelistPrompt;
    return ApplySwitch(key.key, session.listMode) ? SessionState::NewSession : SessionState::Exit;
}

SessionState RunRelistPrompt(CatalogSession& session, platform::Console& console)
{
    if (ConsolePrint(console, text::RelistPrompt) == Io::CtrlC)
        return CtrlCState(session);
    const platform::KeyRead key = ReadKey(console);
    if (key.io == Io::CtrlC || console.DisplayChar(key.key) == Io::CtrlC)
        return CtrlCState(session);
    if (!ApplySwitch(key.key, session.listMode))
        return SessionState::Exit;
    session.ctrlCTarget = SessionState::ListingPrompt;
    IncrementDigits(session.fileNumber);
    session.suppressedCount = 0;
    return SessionState::DrivePrompt;
}

SessionState RunExit(CatalogSession& session, platform::Services& os)
{
    os.drives.SelectDisk(session.startDrive);
    // A Ctrl-C here enters Exit again (its target), so the screen is still cleared whole.
    if (ConsolePrint(os.console, text::ClearScreen) == Io::CtrlC)
        return CtrlCState(session);
    return SessionState::Ended;
}

}  // namespace

SessionState Step(CatalogSession& session, platform::Services& os, SessionState state)
{
    switch (state) {
    case SessionState::CommandLine:   return RunCommandLine(session, os);
    case SessionState::Help:          return RunHelp(os.console);
    case SessionState::NewSession:    return RunNewSession(session, os);
    case SessionState::DiskCycle:     return RunDiskCycle(session);
    case SessionState::DrivePrompt:   return RunDrivePrompt(session, os.console);
    case SessionState::Capture:       return RunCapture(session, os.files);
    case SessionState::BufferFull:    return RunBufferFull(session, os.console);
    case SessionState::DiskError:     return RunDiskError(session, os.console);
    case SessionState::ListingPrompt: return RunListingPrompt(session, os.console);
    case SessionState::MakeListing:   return RunMakeListing(session, os);
    case SessionState::AnotherPrompt: return RunAnotherPrompt(session, os.console);
    case SessionState::RelistPrompt:  return RunRelistPrompt(session, os.console);
    case SessionState::Exit:          return RunExit(session, os);
    case SessionState::Ended:         break;
    }
    return SessionState::Ended;
}

void RunCatalogSession(CatalogSession& session, platform::Services& os)
{
    for (auto state = SessionState::CommandLine; state != SessionState::Ended;)
        state = Step(session, os, state);
    os.events.Terminate(session.exitStatus);
}

}  // namespace disk_cataloguer
