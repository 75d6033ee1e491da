// The one zip reader: the central directory entry by entry with the stored words as
// they are (the DOS time and date, the external attributes, the flag), a member found
// again by its directory place, and a member's bytes read forward with its size and CRC
// checked at the end. The zip drive of files and the changer of zipped disk images both
// read through it.
//
// Opening, finding a member again and reading a member go through minizip, which reads
// through file functions of our own: positioned reads of an ImageReader, served from
// read-ahead windows, so that the archive is never read whole. The walk of the central
// directory (First, Next) and the look at a member's first bytes (ReadHead) parse the
// zip's bytes here instead, from the same windows: minizip reads every header field by
// field, a call per 1 to 4 bytes, has no call that gives an entry's fields without
// reading the entry a second time, and allocates a 16 KB buffer for each member it
// opens, which together made half of the time of listing a zip of 1,500 files. The
// parse finds the end record as minizip does (checked against minizip's own opening)
// and gives every entry's fields and directory place as minizip gives them.
//
// A member's data is inflated here too, by zlib, with zlib's CRC: minizip stops a
// member's output at the size the central directory states, so a member stating 0 bytes
// (and the CRC of none) whose data holds a file reads as empty, and one stating fewer
// bytes than it holds is cut short with nothing said. Here the data is read to the end
// of its deflate stream (a stored member's to its compressed size), so that bytes beyond
// the stated size are seen, and the end compares both the size and the CRC. The other
// methods are decoded by the decoders of zip_methods.h, which pull the member's raw data
// from the reader a block at a time; their output is held to the same end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drives/bytes/host_file.h"
#include "platform/host/drives/bytes/image_reader.h"
#include "platform/host/drives/archives/zip_methods.h"
#include "platform/host/drives/libraries/codec_handles.h"

namespace platform::host {

// One central directory entry as stored.
struct ZipEntry {
    std::string_view name;            // the stored name's bytes, cut to the reader's name room
    uint32_t flag = 0;                // the general purpose flag
    uint32_t method = 0;              // the compression method
    uint32_t dosDateTime = 0;         // the DOS time in the low word, the date in the high
    uint32_t versionMadeBy = 0;
    uint32_t externalAttributes = 0;
    uint64_t size = 0;                // uncompressed, as stated
    uint32_t crc = 0;                 // the CRC-32 of the uncompressed bytes, as stated
    uint64_t directoryPosition = 0;   // where its central directory entry lies
    uint64_t number = 0;              // its number in the central directory

    bool Encrypted() const { return (flag & 0x0001) != 0; }
    bool NameIsUtf8() const { return (flag & 0x0800) != 0; }
    // The methods that are read: stored and deflated here, the others through their
    // decoders (zip_methods.h).
    bool MethodReadable() const { return method == 0 || method == 8 || ZipMethodDecoded(method); }
};

// Where a walk of the central directory stands.
enum class ZipStep : uint8_t { Entry, End, Damaged };

// How a member's reading ended: its data as stated (or not read to its end), a CRC that
// does not match, data that ends before the stated size or runs past it, or no member.
enum class ZipEnd : uint8_t { Ok, CrcMismatch, EndsEarly, RunsPast, Failed };

class ZipReader final : private RawFeed {
public:
    // A failed ReadMember: the compressed data is damaged, or anything else.
    static constexpr ptrdiff_t kDataDamaged = -1;
    static constexpr ptrdiff_t kReadFailed = -2;

    // Names are kept up to `nameRoom` bytes.
    explicit ZipReader(size_t nameRoom);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive in `reader` (which must outlive the reader's use of it), or in
    // the regular file `path` (opened without blocking); false when it has no readable
    // central directory. Any archive opened before is closed.
    [[nodiscard]] bool Open(ImageReader& reader);
    [[nodiscard]] bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return static_cast<bool>(handle); }

    // The central directory's first entry, and the one after the current one.
    ZipStep First(ZipEntry& entry);
    ZipStep Next(ZipEntry& entry);
    // Makes the entry at this directory place the current one; false when it is not there.
    [[nodiscard]] bool GoTo(uint64_t directoryPosition, uint64_t number, ZipEntry& entry);
    // The fields of the entry at this directory place, without making it the one a
    // StartMember starts (a member being read goes on); false when it is not there.
    [[nodiscard]] bool EntryAt(uint64_t directoryPosition, uint64_t number, ZipEntry& entry);

    // Starts reading the current entry's data (ending any member begun before); false when
    // its local header cannot be read.
    [[nodiscard]] bool StartMember();
    bool MemberOpen() const { return memberOpen; }
    // The next bytes of the started member: their count, 0 at the end of its data (which
    // may lie past its stated size), or kDataDamaged / kReadFailed.
    ptrdiff_t ReadMember(std::span<uint8_t> out);
    // Ends the started member. Once its stated size has been read, or its data has
    // ended, its data must end at the stated size and match the stated CRC; a member left
    // before both is Ok, as nothing of it can be compared.
    ZipEnd EndMember();

    // The first bytes of the current entry's data, up to `out.size()`, for a look at
    // what it holds (ending any member begun before): their count, or -1 when its local
    // header or its data cannot be read. A stored entry's bytes come as they are, a
    // deflated one's through one inflater kept for every entry; the CRC is not checked,
    // since the entry is not read to its end.
    ptrdiff_t ReadHead(std::span<uint8_t> out);

    // What minizip's file functions read through, and how far. minizip reads a header
    // field by field, a few bytes a call, so reads are served from two windows of the
    // file read ahead: one stays on the central directory while the other moves along
    // the local headers and data (a walk that opens each member goes back and forth
    // between the two); a miss refills the one used less recently.
    struct Stream {
        static constexpr size_t kWindowBytes = 64 * 1024;
        ImageReader* reader = nullptr;
        uint64_t position = 0;
        std::vector<uint8_t> window;  // the two windows, one after the other
        std::array<uint64_t, 2> windowStart{};
        std::array<size_t, 2> windowLength{};
        size_t lastUsed = 0;
    };

private:
    // The central directory as the end record (or the zip64 end record) states it.
    struct Directory {
        uint64_t offset = 0;  // of its first entry, as stated
        uint64_t count = 0;   // of its entries, as stated
        uint64_t before = 0;  // bytes before the archive proper (a self-extractor's program)
        uint64_t end = 0;     // where it ends in the file: the end record
    };
    // The entry the walk stands on, for the step after it and for ReadHead.
    struct Place {
        bool valid = false;
        uint64_t position = 0;  // as the entry's directoryPosition
        uint64_t number = 0;
        uint64_t length = 0;  // the whole entry: 46 bytes, name, extra field, comment
        uint64_t localHeader = 0;
        uint64_t compressedSize = 0;
        uint32_t method = 0;
        uint64_t size = 0;
        uint32_t crc = 0;
        uint32_t flag = 0;
    };
    // The started member's data being read.
    struct MemberRead {
        uint64_t at = 0;        // the next raw byte in the file
        uint64_t left = 0;      // raw bytes left of the stated compressed size in the file
        bool cut = false;       // the file ends before the stated compressed size
        uint64_t produced = 0;  // bytes given so far
        uint32_t crc = 0;       // of those bytes
        bool ended = false;     // the data's end has been met
    };

    bool Attach(ImageReader& reader);
    bool FindDirectory();
    bool ReadAt(uint64_t position, std::span<uint8_t> out);
    ZipStep ReadEntry(uint64_t position, uint64_t number, ZipEntry& entry);
    ptrdiff_t InflateHead(std::span<uint8_t> out, uint64_t from, uint64_t available, bool cut);
    bool DataStart(uint64_t& from, uint64_t& available, bool& cut);
    bool StartInflater();
    ptrdiff_t ReadStored(std::span<uint8_t> out);
    ptrdiff_t ReadDeflated(std::span<uint8_t> out);
    // The started member's raw data, for its method's decoder.
    ptrdiff_t Pull(std::span<uint8_t> into) override;

    HostFile file;  // the archive when opened by its path
    Stream stream;
    MinizipHandle handle;  // minizip's open archive
    bool memberOpen = false;
    Place member;  // the started member's entry
    MemberRead reading;
    std::vector<uint8_t> memberInput;  // its raw data, a block at a time
    Directory directory;
    Place current;
    bool empty = false;             // an archive of its end record alone, which minizip does not open
    std::vector<char> names;
    // The raw data of the entry ReadHead looks at, and its inflater (made at its first
    // use, reset for each entry).
    std::array<uint8_t, 1024> rawData{};
    std::unique_ptr<ZlibInflater> inflater;
    // The decoder of a method beyond stored and deflated, kept for the next member of
    // the same method.
    std::unique_ptr<ZipMethodDecoder> decoder;
    uint32_t decoderMethod = 0;
};

// The file carries a zip behind other bytes (a self-extracting program's): its last
// 65,535 bytes hold the end record of a zip of one disk and at least one entry, whose
// central directory's first entry lies just before the record (the directory's size
// before it) and names a local header that is there, the offsets counted from the
// file's start (as `zip -A` leaves them) or from the archive's (not yet adjusted).
bool CarriesZip(ImageReader& file);

}  // namespace platform::host
