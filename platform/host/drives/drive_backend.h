// The seam between the host file services and what stands behind one drive letter: a
// host directory, or a disk image added beside it. The file services keep the names,
// matching and the control blocks; a backend only lists raw directory entries and moves
// bytes. The machine maps one backend per mapped drive at start, made at its first use
// (lazy_drive.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/names/code_page.h"
#include "platform/host/run/file_descriptor.h"
#include "platform/services.h"

namespace platform::host {

class HostRun;

// How a drive operation ended. NotReady and WriteProtected are critical disk errors;
// Failed is the plain FFh answer of the operation (no such file, a directory, a vanished
// file, a name that cannot be made).
enum class DriveStatus : uint8_t { Ok, Failed, NotReady, WriteProtected };

// One open file as the file services hold it in their fixed slot table. `buffer` is the
// slot's own buffer, made at start; a backend may use it (the host directory reads ahead
// and writes behind through it) or keep its state in `place`.
struct OpenFile {
    FileDescriptor fd;
    uint64_t size = 0;           // bytes in the file (as far as written, for a created file)
    uint64_t readPosition = 0;   // the next byte a sequential read takes
    std::span<uint8_t> buffer;
    uint64_t bufferStart = 0;    // file offset of buffer[0]
    size_t bufferLength = 0;     // valid bytes (read ahead, or written and not yet flushed)
    bool writing = false;        // buffer holds bytes to write
    bool writeFailed = false;    // a write came short: every later write fails too
    bool failureReported = false;
    std::array<uint32_t, 8> place{};  // a backend's own state (an image file's chain place)
};

// What a backend may need from the rest of the machine.
struct DriveContext {
    char letter = 'A';
    // The printer's file, never a file of a drive; empty for a command printer.
    std::string printerPath;
    // Keys read by the console so far: a disk changer takes the next disk once it grows.
    const uint64_t* keysRead = nullptr;
    // Where a drive says, when it is made at its first use, what it makes of a mapping it
    // cannot use; none in tests.
    HostRun* run = nullptr;
    // The machine's code page, for host names; code page 437 when none is given.
    const CodePage* codePage = nullptr;
    // Where a decoded image larger than its memory part is kept (TMPDIR, else /tmp).
    std::string temporaryFolder = "/tmp";
};

// How one step of a search of a drive's entries ended, told to the drive by the file
// services: Found an entry (the program may ask for the next), or Ended with none left.
enum class SearchStep : uint8_t { Found, Ended };

// What a tool that catalogues whole disks learns of a drive's disk beyond its entries
// (the DOS programs never ask). Zero or empty where the drive's kind has no such thing.
struct DiskFacts {
    std::string format;        // how the disk was read: "FAT12 image", "ImageDisk", "zip", ...
    std::string reason;        // why the disk cannot be read; empty when it can
    uint8_t media = 0;         // the media byte, 0 when none
    bool hasSerial = false;
    uint32_t serial = 0;       // the volume serial of an extended boot record
    uint16_t cylinders = 0;
    uint16_t heads = 0;
    uint16_t sectorsPerTrack = 0;
    uint16_t bytesPerSector = 0;
    // With `volume`, the volume's size and free bytes; else (an archive's or a CD's
    // members) totalBytes is the bytes of the files of the folder listed, and a tool
    // that walks the whole disk sums its files itself.
    bool volume = false;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
};

// What an archive states of one of its members beyond the directory entry, for a tool
// that catalogues it: how the member was packed ("Deflate", "-lh5-"; empty when the
// drive keeps files unpacked or the archive does not say) and the CRC-32 it states.
struct MemberFacts {
    std::string method;
    uint32_t storedCrc = 0;
    bool hasCrc = false;
};

// The deepest folder EnterFolder enters (a DOS path of 64 bytes holds no more than 32
// names), so that a walk of a tree whose folders loop back meets an end.
inline constexpr size_t kMaxFolderDepth = 32;

class DriveBackend {
public:
    virtual ~DriveBackend() = default;
    // Reads the directory again. Called at each search first, and before open, create
    // and delete when the table is stale.
    [[nodiscard]] virtual DriveStatus Rescan() = 0;
    // The in-use entries of the last Rescan (volume label and subdirectories included,
    // never deleted or long-name slots), in directory order.
    virtual std::span<const DirEntry> Entries() const = 0;
    [[nodiscard]] virtual DriveStatus Open(size_t index, OpenFile& file) = 0;
    // Sequential 128-byte records from the start: Full, EndOfFile, Partial (NUL-filled),
    // ReadFailure or DiskError.
    [[nodiscard]] virtual RecordRead ReadRecord(OpenFile& file, std::span<uint8_t, 128> record) = 0;
    // Makes NAME.EXT empty and open, replacing the entry that resolves to `name`.
    [[nodiscard]] virtual DriveStatus Create(const DirName& name, OpenFile& file) = 0;
    [[nodiscard]] virtual WriteResult Write(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes) = 0;
    // Ends the file at `size` (a block write of no records).
    [[nodiscard]] virtual WriteResult SetSize(OpenFile& file, uint64_t size) = 0;
    // Flushes and closes. Failed when buffered bytes could not be written.
    [[nodiscard]] virtual DriveStatus Close(OpenFile& file) = 0;
    [[nodiscard]] virtual DriveStatus Delete(size_t index) = 0;
    // For the one-line message of a critical error: what the drive is mapped to, and the
    // host's errno of the last failure.
    virtual std::string_view Describe() const = 0;
    virtual int LastError() const = 0;
    // Where the file NAME.EXT (`nameExt`, the host's text) of this drive lies, for a line
    // on standard error: what the drive is mapped to, unless the drive keeps its files as
    // host files of their own (a host folder names the file's path).
    virtual std::string FilePath(std::string_view nameExt) const
    {
        static_cast<void>(nameExt);
        return std::string(Describe());
    }
    // For tools that walk a whole disk (the DOS programs' drives are one folder): makes
    // the folder `path` (the names of its folders below the root, outermost first; empty
    // for the root) the one Rescan lists and Open reads. Failed when the drive keeps no
    // folders or `path` names none.
    [[nodiscard]] virtual DriveStatus EnterFolder(std::span<const DirName> path)
    {
        return path.empty() ? DriveStatus::Ok : DriveStatus::Failed;
    }
    // Each search step of a program on this drive. A disk changer keeps a disk in the
    // drive whose last search found an entry and was never taken to its end (a program
    // that stopped taking the disk's entries, as ARKIV does with a full catalogue), so
    // that its next use reads the disk again instead of the next one.
    virtual void NoteSearch(SearchStep step) { static_cast<void>(step); }
    // What the drive knows of its disk, once it has been read (after a Rescan).
    virtual DiskFacts Facts() const { return {}; }
    // What the archive states of entry `index` of the last Rescan; none for a drive of
    // unpacked files, a folder or an index out of the listing.
    virtual MemberFacts FactsOfMember(size_t index)
    {
        static_cast<void>(index);
        return {};
    }
    // The disk's image as the drive reads it (an image drive's decoded sectors, in order),
    // handed to `sink` a piece at a time, for a hash of the whole image; false when the
    // drive has no image, a read failed or `sink` asked to stop.
    [[nodiscard]] virtual bool ReadImage(const std::function<bool(std::span<const uint8_t>)>& sink)
    {
        static_cast<void>(sink);
        return false;
    }
};

// Turns a ZDOS_x value into the drive's backend. A directory (or a path that is not
// there yet) is a host directory drive; what cannot be a drive answers NotReady.
std::unique_ptr<DriveBackend> MakeDriveBackend(const std::string& mapping, const DriveContext& context);

}  // namespace platform::host
