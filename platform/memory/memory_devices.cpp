// The in-memory console (scripted keys, captured screen, Ctrl-C detection), printer,
// drives and date, and event handlers. Program code reaches them through Services().
#include "platform/memory/machine_state.h"

#include <algorithm>

namespace platform::memory {
namespace {

constexpr uint8_t kCtrlC = 0x03;

// A Ctrl-C is pending before a character when the planned character is reached or
// the next unread key is 03h; the key is then taken from the script.
bool CtrlCPendingBeforeChar(MachineState& s)
{
    ++s.consoleChars;
    if (s.faults.ctrlCBeforeConsoleChar > 0 && s.consoleChars == s.faults.ctrlCBeforeConsoleChar)
        return true;
    if (s.nextKey < s.keys.size() && static_cast<uint8_t>(s.keys[s.nextKey]) == kCtrlC) {
        ++s.nextKey;
        return true;
    }
    return false;
}

// Sakamoto's rule; 0 = Sunday.
uint8_t Weekday(int year, int month, int day)
{
    constexpr int kMonthOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12)
        return 0;
    if (month < 3)
        --year;
    return static_cast<uint8_t>(
        (year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day) % 7);
}

}  // namespace

Io MemoryConsole::DisplayChar(uint8_t c)
{
    if (s.ended)
        return Io::CtrlC;
    if (CtrlCPendingBeforeChar(s))
        return TakeCtrlC(s);
    s.screen.push_back(static_cast<char>(c));
    return Io::Done;
}

Io MemoryConsole::DisplayString(std::string_view textEndingInDollar)
{
    const std::string_view text = textEndingInDollar.substr(0, textEndingInDollar.find('$'));
    for (char c : text) {
        if (DisplayChar(static_cast<uint8_t>(c)) == Io::CtrlC)
            return Io::CtrlC;
    }
    return Io::Done;
}

KeyRead MemoryConsole::ReadKeyNoEcho()
{
    if (s.ended)
        return {Io::CtrlC, 0};
    // The end of the script reads as Ctrl-C, so a scripted session always ends.
    if (s.nextKey >= s.keys.size())
        return {TakeCtrlC(s), 0};
    const auto key = static_cast<uint8_t>(s.keys[s.nextKey++]);
    if (key == kCtrlC)
        return {TakeCtrlC(s), 0};
    return {Io::Done, key};
}

void MemoryPrinter::WriteChar(uint8_t c)
{
    if (!s.ended)
        s.printed.push_back(static_cast<char>(c));
}

void MemoryPrinter::WriteChars(std::span<const uint8_t> bytes)
{
    if (!s.ended)
        s.printed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<uint8_t> MemoryPrinter::LendRoom(size_t size)
{
    size = std::min(size, kPrinterRoomLimit);
    lentAt = s.printed.size();
    s.printed.resize(lentAt + size);
    return std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.printed.data()) + lentAt, size);
}

void MemoryPrinter::PrintLent(size_t used)
{
    // A machine that has ended keeps nothing printed after its end.
    const size_t lent = s.printed.size() - lentAt;
    s.printed.resize(lentAt + (s.ended ? 0 : std::min(used, lent)));
}

uint8_t MemoryDrivesAndDate::CurrentDrive() { return s.currentDrive; }

void MemoryDrivesAndDate::SelectDisk(uint8_t drive)
{
    if (drive < kDriveCount)
        s.currentDrive = drive;
}

Date MemoryDrivesAndDate::Today()
{
    Date d = s.today;
    d.weekday = Weekday(d.year, d.month, d.day);
    return d;
}

void MemoryEvents::CatchDiskErrors() { s.diskErrorsCaught = true; }
void MemoryEvents::CatchCtrlC() { s.ctrlCCaught = true; }

// A program that a default course has ended returns without its own status mattering.
void MemoryEvents::Terminate(ExitStatus status)
{
    if (!s.ended)
        s.exitStatus = status;
}

}  // namespace platform::memory
