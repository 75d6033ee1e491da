// The operating-system services that FOLIOS and ARKIV call, and the records they pass.
// Both programs reach files, directories, console, printer, drives, date and events only
// through these interfaces; main() makes one implementation (host or in-memory) and hands
// the Services record down by reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------
// Shared records

// Packed directory date: bits 0-4 day, 5-8 month, 9-15 years since 1980.
using DirDate = uint16_t;
// Packed directory time: bits 0-4 seconds / 2, 5-10 minute, 11-15 hour.
using DirTime = uint16_t;
// 8 name characters and 3 extension characters, each filled with blanks.
using DirName = std::array<uint8_t, 11>;

inline constexpr int DateDay(DirDate d) { return d & 0x1F; }
inline constexpr int DateMonth(DirDate d) { return (d >> 5) & 0x0F; }
inline constexpr int DateYearsSince1980(DirDate d) { return d >> 9; }
inline constexpr int TimeSecondsHalf(DirTime t) { return t & 0x1F; }
inline constexpr int TimeMinute(DirTime t) { return (t >> 5) & 0x3F; }
inline constexpr int TimeHour(DirTime t) { return t >> 11; }
inline constexpr DirDate PackDate(int year, int month, int day)
{
    return static_cast<DirDate>(((year - 1980) << 9) | (month << 5) | day);
}
inline constexpr DirTime PackTime(int hour, int minute, int second)
{
    return static_cast<DirTime>((hour << 11) | (minute << 5) | (second / 2));
}

// Directory entry attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// Little-endian fields inside byte records.
inline constexpr uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline constexpr uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline constexpr void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline constexpr void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One 32-byte directory entry exactly as the directory holds it:
// 0-10 DirName, 11 attribute, 12-21 reserved, 22-23 DirTime, 24-25 DirDate,
// 26-27 first cluster, 28-31 size.
struct DirEntry {
    std::array<uint8_t, 32> bytes{};

    DirName Name() const
    {
        DirName n{};
        for (size_t i = 0; i < n.size(); ++i)
            n[i] = bytes[i];
        return n;
    }
    uint8_t Attribute() const { return bytes[11]; }
    DirTime Time() const { return Get16(&bytes[22]); }
    DirDate Date() const { return Get16(&bytes[24]); }
    uint16_t FirstCluster() const { return Get16(&bytes[26]); }
    uint32_t Size() const { return Get32(&bytes[28]); }

    void SetName(const DirName& n)
    {
        for (size_t i = 0; i < n.size(); ++i)
            bytes[i] = n[i];
    }
    void SetAttribute(uint8_t a) { bytes[11] = a; }
    void SetTime(DirTime t) { Put16(&bytes[22], t); }
    void SetDate(DirDate d) { Put16(&bytes[24], d); }
    void SetFirstCluster(uint16_t c) { Put16(&bytes[26], c); }
    void SetSize(uint32_t s) { Put32(&bytes[28], s); }
};
static_assert(sizeof(DirEntry) == 32);

// The 33-byte result of an ordinary search (11h, 12h) as it lands in the transfer
// area: the drive number (1 = A:) followed by the directory entry.
struct FoundEntry {
    uint8_t drive = 0;
    DirEntry entry{};
};
static_assert(sizeof(FoundEntry) == 33);
inline constexpr size_t kFoundEntrySize = 33;
// An extended search writes a 7-byte extended header (FFh, five zero bytes, the
// attribute) in front of the 33 bytes.
inline constexpr size_t kExtendedFoundEntrySize = 40;

// Normal file control block, 37 bytes:
//  0 drive (0 = current, 1 = A:), 1-8 name, 9-11 extension, 12-13 current block,
// 14-15 record size, 16-19 file size, 20-21 date, 22-23 time, 24-31 reserved for the
// system (search place, open-file slot), 32 current record, 33-36 random record.
struct Fcb {
    std::array<uint8_t, 37> bytes{};

    uint8_t Drive() const { return bytes[0]; }
    void SetDrive(uint8_t d) { bytes[0] = d; }
    DirName Name() const
    {
        DirName n{};
        for (size_t i = 0; i < n.size(); ++i)
            n[i] = bytes[1 + i];
        return n;
    }
    void SetName(const DirName& n)
    {
        for (size_t i = 0; i < n.size(); ++i)
            bytes[1 + i] = n[i];
    }
    uint16_t CurrentBlock() const { return Get16(&bytes[12]); }
    void SetCurrentBlock(uint16_t v) { Put16(&bytes[12], v); }
    uint16_t RecordSize() const { return Get16(&bytes[14]); }
    void SetRecordSize(uint16_t v) { Put16(&bytes[14], v); }
    uint32_t FileSize() const { return Get32(&bytes[16]); }
    void SetFileSize(uint32_t v) { Put32(&bytes[16], v); }
    DirDate Date() const { return Get16(&bytes[20]); }
    void SetDate(DirDate v) { Put16(&bytes[20], v); }
    DirTime Time() const { return Get16(&bytes[22]); }
    void SetTime(DirTime v) { Put16(&bytes[22], v); }
    std::span<uint8_t, 8> Reserved() { return std::span<uint8_t, 8>(&bytes[24], 8); }
    std::span<const uint8_t, 8> Reserved() const { return std::span<const uint8_t, 8>(&bytes[24], 8); }
    uint8_t CurrentRecord() const { return bytes[32]; }
    void SetCurrentRecord(uint8_t v) { bytes[32] = v; }
    uint32_t RandomRecord() const { return Get32(&bytes[33]); }
    void SetRandomRecord(uint32_t v) { Put32(&bytes[33], v); }
};
static_assert(sizeof(Fcb) == 37);

// Extended file control block, 44 bytes: flag FFh, five reserved bytes, the search
// attribute, then a normal block.
struct ExtendedFcb {
    uint8_t flag = 0xFF;
    std::array<uint8_t, 5> reserved{};
    uint8_t attribute = 0;
    Fcb fcb{};
};
static_assert(sizeof(ExtendedFcb) == 44);

// The text behind the program name: a length byte, then the characters and a closing
// CR (0Dh), at most 127 characters with the CR, as the program segment prefix holds it.
struct CommandTail {
    uint8_t length = 0;
    std::array<uint8_t, 127> text{};
};
static_assert(sizeof(CommandTail) == 128);

struct Date {
    uint16_t year = 1980;  // 1980-2099
    uint8_t month = 1;
    uint8_t day = 1;
    uint8_t weekday = 0;  // 0 = Sunday
};

// ---------------------------------------------------------------------------
// Result codes, with the byte values the system gives them. A critical disk error
// (interrupt 24h) comes back as DiskError once a program has installed its handler
// (Events::CatchDiskErrors); until then the platform takes the default course and the
// program ends (the in-memory machine marks itself ended instead, and ignores output).

inline constexpr uint8_t kDiskErrorCode = 0x24;

enum class ParseResult : uint8_t { NoWildcards = 0x00, Wildcards = 0x01, BadDrive = 0xFF };
enum class SearchResult : uint8_t { Found = 0x00, NoMatch = 0xFF, DiskError = kDiskErrorCode };
enum class FileResult : uint8_t { Done = 0x00, Failed = 0xFF, DiskError = kDiskErrorCode };
// 14h: 00h full record, 01h end of file, 03h partial record filled with NUL bytes.
// ReadFailure: the host could not read the record (the print utility reports it).
enum class RecordRead : uint8_t {
    Full = 0x00,
    EndOfFile = 0x01,
    ReadFailure = 0x02,
    Partial = 0x03,
    DiskError = kDiskErrorCode,
};
// 28h: 00h written, 01h disk full (or file too large), 02h transfer area too small.
enum class WriteResult : uint8_t {
    Done = 0x00,
    DiskFull = 0x01,
    TransferAreaTooSmall = 0x02,
    DiskError = kDiskErrorCode,
};
// Console events come back as values, never thrown.
enum class Io : uint8_t { Done, CtrlC, DiskError };

// 4Ch: the return code a program ends with. Done: it did what was asked; Failed: it
// ended after a failure it reported; Refused: it refused its command line.
enum class ExitStatus : uint8_t { Done = 0, Failed = 1, Refused = 2 };

struct KeyRead {
    Io io = Io::Done;
    uint8_t key = 0;
};

// ---------------------------------------------------------------------------
// Service groups

class FileServices {
public:
    virtual ~FileServices() = default;
    // 1Ah: searches place their result here, sequential reads fill it, block writes
    // take their records from it. The area stays the caller's.
    virtual void SetTransferAddress(std::span<uint8_t> area) = 0;
    // 29h with parse control 0: leading separators are not skipped; drive, name and
    // extension are always set (drive 0 and blanks where the text gives none); letters
    // are made upper case; '*' fills the rest of its field with '?'. Touches no disk.
    [[nodiscard]] virtual ParseResult ParseFileName(std::string_view text, Fcb& fcb) = 0;
    // 11h, 12h. The place in the directory is kept in the block itself, so the block
    // must not be touched between the first search and the next ones. Ordinary blocks
    // find normal files only; extended blocks also find the hidden, system and
    // directory entries their attribute names (and the volume label when it is 08h).
    [[nodiscard]] virtual SearchResult SearchFirst(Fcb& fcb) = 0;
    [[nodiscard]] virtual SearchResult SearchNext(Fcb& fcb) = 0;
    [[nodiscard]] virtual SearchResult SearchFirst(ExtendedFcb& fcb) = 0;
    [[nodiscard]] virtual SearchResult SearchNext(ExtendedFcb& fcb) = 0;
    // 0Fh open, 14h sequential 128-byte read, 10h close.
    [[nodiscard]] virtual FileResult Open(Fcb& fcb) = 0;
    [[nodiscard]] virtual RecordRead ReadSequential(Fcb& fcb) = 0;
    [[nodiscard]] virtual FileResult Close(Fcb& fcb) = 0;
    // 13h delete, 16h create (and open, empty), 24h set random record field from the
    // current block and record, 28h random block write of `count` records of the
    // block's record size from the transfer area at the random record.
    [[nodiscard]] virtual FileResult Delete(Fcb& fcb) = 0;
    [[nodiscard]] virtual FileResult Create(Fcb& fcb) = 0;
    virtual void SetRandomRecordField(Fcb& fcb) = 0;
    [[nodiscard]] virtual WriteResult RandomBlockWrite(Fcb& fcb, uint16_t count) = 0;
};

class Console {
public:
    virtual ~Console() = default;
    // 09h: writes the text up to, not including, its '$'.
    virtual Io DisplayString(std::string_view textEndingInDollar) = 0;
    // 02h: a pending Ctrl-C is noticed before the character is written; it is then
    // not written and CtrlC comes back.
    virtual Io DisplayChar(uint8_t c) = 0;
    // 08h: one key, not echoed. A Ctrl-C is never returned as a key.
    virtual KeyRead ReadKeyNoEcho() = 0;
};

// The most room a printer lends at once.
inline constexpr size_t kPrinterRoomLimit = 4096;

class Printer {
public:
    virtual ~Printer() = default;
    // 05h: one character to the standard printer. No answer.
    virtual void WriteChar(uint8_t c) = 0;
    // 05h for each byte of a run, in order; a printer may take the whole run at once.
    virtual void WriteChars(std::span<const uint8_t> bytes)
    {
        for (const uint8_t c : bytes)
            WriteChar(c);
    }
    // Room for `size` bytes (at most kPrinterRoomLimit) that the caller lays a run into
    // in place (the runs of several lines, one behind the other); the next PrintLent
    // prints its first `used` bytes, as WriteChars would, and takes the room back. No
    // other printer call comes between the two. A printer
    // that has no room of its own lends this small area and prints it with WriteChars.
    virtual std::span<uint8_t> LendRoom(size_t size)
    {
        return std::span<uint8_t>(room).first(size < room.size() ? size : room.size());
    }
    virtual void PrintLent(size_t used)
    {
        if (used > 0)
            WriteChars(std::span<const uint8_t>(room).first(used < room.size() ? used : room.size()));
    }

private:
    std::array<uint8_t, kPrinterRoomLimit> room{};
};

class DrivesAndDate {
public:
    virtual ~DrivesAndDate() = default;
    virtual uint8_t CurrentDrive() = 0;           // 19h, 0 = A:
    virtual void SelectDisk(uint8_t drive) = 0;   // 0Eh, 0 = A:
    virtual Date Today() = 0;                     // 2Ah
};

class Events {
public:
    virtual ~Events() = default;
    // 25h for vector 24h: from now on a critical disk error comes back as a DiskError
    // result of the operation that met it, never as a retry question.
    virtual void CatchDiskErrors() = 0;
    // 25h for vector 23h: from now on a Ctrl-C noticed by a console operation comes
    // back as Io::CtrlC. Until then the default course applies: the program ends.
    virtual void CatchCtrlC() = 0;
    // 4Ch, terminate with a return code: the program's last call, made once as it returns
    // to the platform, which ends the run with this status. The platform's own endings
    // still win: output it lost makes a Done run end with 1 (a Failed or Refused one keeps
    // its status), and a Ctrl-C or a signal ends the run as such.
    virtual void Terminate(ExitStatus status) = 0;
};

// Made once in main, passed down by reference.
struct Services {
    FileServices& files;
    Console& console;
    Printer& printer;
    DrivesAndDate& drives;
    Events& events;
    const CommandTail& commandTail;
};

}  // namespace platform
