// Set-up and observation of the in-memory machine: drives and files added by tests,
// the keyboard script, the command tail, and the Services record over the five groups
// of one shared MachineState. Tests make one MemoryMachine per case.
#include "platform/memory/memory_machine.h"

#include <algorithm>

#include "platform/memory/machine_state.h"

namespace platform::memory {
namespace {

constexpr size_t kMaxTailText = 126;  // the closing CR makes 127

// The result is not limited to real drives: '1' gives -16 and '_' gives 30, so each caller checks
// the range before indexing with it.
int DriveIndexOfLetter(char letter)
{
    const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
    return upper - 'A';
}

uint8_t UpperCase(char c)
{
    return static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
}

}  // namespace

// Splits at the first dot and cuts the base to 8 characters and the extension to 3:
// "longfilename.text" becomes "LONGFILETEX". A later dot is copied as a plain character, so
// "a.b.c" gets the extension "B.C".
DirName MakeDirName(std::string_view name83)
{
    DirName name;
    name.fill(' ');
    const size_t dot = name83.find('.');
    // With no dot, find gives npos, the largest size_t, so min yields 8 and substr stops by itself
    // at the end of a shorter name.
    const std::string_view base = name83.substr(0, std::min<size_t>(dot, 8));
    for (size_t i = 0; i < base.size(); ++i)
        name[i] = UpperCase(base[i]);
    if (dot != std::string_view::npos) {
        const std::string_view extension = name83.substr(dot + 1, 3);
        for (size_t i = 0; i < extension.size(); ++i)
            name[8 + i] = UpperCase(extension[i]);
    }
    return name;
}

MemoryMachine::MemoryMachine() : state(std::make_unique<MachineState>(faults)) {}
// Defined here, where MachineState is complete, because the unique_ptr member must be able to
// delete it; the header only declares the type.
MemoryMachine::~MemoryMachine() = default;

// Builds a fresh state and moves the old buffers into it, clearing each after the move, so the
// contents go but the capacity can be used again. References, pointers and Services taken earlier
// refer to the old state, which the last step destroys, so they must be taken again.
void MemoryMachine::Reset()
{
    faults = {};
    auto fresh = std::make_unique<MachineState>(faults);
    for (size_t i = 0; i < fresh->drives.size(); ++i) {
        auto& spare = fresh->spareEntries[i];
        // A drive in use gives up its entries vector; a drive absent from the last run passes on
        // its spare one, so storage survives runs that leave the drive out.
        spare = std::move(state->drives[i] ? state->drives[i]->entries : state->spareEntries[i]);
        spare.clear();
    }
    fresh->keys = std::move(state->keys);
    fresh->keys.clear();
    fresh->screen = std::move(state->screen);
    fresh->screen.clear();
    fresh->printed = std::move(state->printed);
    fresh->printed.clear();
    state = std::move(fresh);
}

MemoryDrive& MemoryMachine::AddDrive(char letter)
{
    const int index = DriveIndexOfLetter(letter);
    if (index < 0 || index >= kDriveCount)
        return state->nowhere;
    auto& drive = state->drives[static_cast<size_t>(index)];
    // A drive that already exists is returned as it is, with its entries and flags, so AddRawEntry
    // can call this for every entry without emptying the drive.
    if (!drive) {
        drive.emplace();
        drive->entries = std::move(state->spareEntries[static_cast<size_t>(index)]);
    }
    return *drive;
}

MemoryFile& MemoryMachine::AddFile(char drive, std::string_view name83, std::string_view contents,
                                   DirDate date, DirTime time, uint8_t attribute)
{
    DirEntry entry;
    entry.SetName(MakeDirName(name83));
    entry.SetAttribute(attribute);
    entry.SetDate(date);
    entry.SetTime(time);
    entry.SetSize(static_cast<uint32_t>(contents.size()));
    return AddRawEntry(drive, entry, contents);
}

MemoryFile& MemoryMachine::AddRawEntry(char drive, const DirEntry& entry, std::string_view contents)
{
    MemoryDrive& d = AddDrive(drive);
    // The contents are copied, so the caller's view need not outlive the call. The entry's size
    // field is not adjusted and may differ from their length.
    d.entries.push_back(MemoryFile{entry, std::string(contents)});
    return d.entries.back();
}

void MemoryMachine::SetCurrentDrive(char letter)
{
    const int index = DriveIndexOfLetter(letter);
    // Any other character leaves the current drive unchanged.
    if (index >= 0 && index < 26)
        state->currentDrive = static_cast<uint8_t>(index);
}

void MemoryMachine::SetKeys(std::string_view keys)
{
    state->keys.assign(keys);
    state->nextKey = 0;
}

void MemoryMachine::SetCommandTail(std::string_view text)
{
    const std::string_view kept = text.substr(0, kMaxTailText);
    CommandTail& tail = state->commandTail;
    tail.text.fill(0);
    std::copy(kept.begin(), kept.end(), tail.text.begin());
    // The CR follows the kept text but is not counted in length. A text of 200 characters is cut
    // to 126, so the CR lands at index 126, the last of the array.
    tail.text[kept.size()] = 0x0D;
    tail.length = static_cast<uint8_t>(kept.size());
}

void MemoryMachine::SetToday(Date date) { state->today = date; }

const std::string& MemoryMachine::Screen() const { return state->screen; }
const std::string& MemoryMachine::Printed() const { return state->printed; }

std::optional<std::string> MemoryMachine::FileContents(char drive, std::string_view name83) const
{
    const int index = DriveIndexOfLetter(drive);
    if (index < 0 || index >= kDriveCount || !state->drives[static_cast<size_t>(index)])
        return std::nullopt;
    const DirName name = MakeDirName(name83);
    for (const MemoryFile& file : state->drives[static_cast<size_t>(index)]->entries) {
        // Entries behind the 00h end mark stay unseen even when their name matches.
        if (file.entry.bytes[0] == 0x00)
            break;
        if (file.entry.Name() == name)
            return file.contents;
    }
    return std::nullopt;
}

// Unlike AddDrive, this does not make the drive: a letter out of range or a drive never added
// gives null.
MemoryDrive* MemoryMachine::FindDrive(char letter)
{
    const int index = DriveIndexOfLetter(letter);
    if (index < 0 || index >= kDriveCount || !state->drives[static_cast<size_t>(index)])
        return nullptr;
    return &*state->drives[static_cast<size_t>(index)];
}

uint8_t MemoryMachine::CurrentDrive() const { return state->currentDrive; }
bool MemoryMachine::Ended() const { return state->ended; }
std::string_view MemoryMachine::EndReason() const { return state->endReason; }
std::optional<platform::ExitStatus> MemoryMachine::ProgramStatus() const { return state->exitStatus; }
int MemoryMachine::DiskOperations() const { return state->diskOperations; }
int MemoryMachine::ConsoleChars() const { return state->consoleChars; }
size_t MemoryMachine::KeysLeft() const { return state->keys.size() - state->nextKey; }
bool MemoryMachine::DiskErrorsCaught() const { return state->diskErrorsCaught; }
bool MemoryMachine::CtrlCCaught() const { return state->ctrlCCaught; }

platform::Services MemoryMachine::Services()
{
    return platform::Services{state->files, state->console, state->printer,
                              state->drivesAndDate, state->events, state->commandTail};
}

}  // namespace platform::memory
