// Helpers for the CD-ROM and archive drive tests: drives made by the factory from files
// that independent tools wrote, their entries as text, whole members read record by
// record, raw 2,352-byte sectors made from a 2,048-byte image, and small edits of the
// bytes. Used by member_drive_test.cpp, member_end_to_end_test.cpp and the benchmark.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drives/drive_backend.h"
#include "tests/platform/host/drives/fat_test_images.h"

namespace member_test {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;

// jlha runs on Java, which would leave its performance data folder in /tmp.
inline const std::string kJlha = "JAVA_TOOL_OPTIONS=-XX:-UsePerfData jlha";

inline bool HaveTools()
{
    int status = 0;
    fat_test::Shell("command -v genisoimage && command -v zip && command -v jlha && command -v python3", &status);
    return status == 0;
}

#define MEMBER_TEST_NEEDS_TOOLS()                                                                          \
    do {                                                                                                   \
        if (!member_test::HaveTools())                                                                     \
            GTEST_FAIL() << "genisoimage, zip, jlha or python3 missing: run .ci/setup (genisoimage, zip, " \
                            "jlha-utils)";                                                                 \
    } while (0)

// One open file with a buffer as the file services give it.
struct Opened {
    platform::host::OpenFile file;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024);
    Opened() { file.buffer = buffer; }
};

// "NAME    EXT a=21 d=1234 t=5678 s=99" for every entry, one a line, in order.
inline std::string Listing(const platform::host::DriveBackend& drive)
{
    std::string out;
    char line[96];
    for (const platform::DirEntry& e : drive.Entries()) {
        std::snprintf(line, sizeof line, "%.11s a=%02X d=%04X t=%04X s=%u\n", reinterpret_cast<const char*>(e.bytes.data()),
                      e.Attribute(), e.Date(), e.Time(), e.Size());
        out += line;
    }
    return out;
}

// The 11-byte name of `name11` (as DirName), for a walk's path.
inline platform::DirName Name11(const std::string& name11)
{
    platform::DirName name{};
    std::copy_n(name11.begin(), name.size(), name.begin());
    return name;
}

// The entries listed, each as its 11 name bytes, "/" behind a folder's, sorted.
inline std::vector<std::string> Listed(const platform::host::DriveBackend& drive)
{
    std::vector<std::string> names;
    for (const auto& e : drive.Entries())
        names.push_back(std::string(e.bytes.begin(), e.bytes.begin() + 11) +
                        ((e.Attribute() & platform::kAttrDirectory) != 0 ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

inline int IndexOf(const platform::host::DriveBackend& drive, const std::string& name11)
{
    const auto entries = drive.Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (std::string(entries[i].bytes.begin(), entries[i].bytes.begin() + 11) == name11)
            return static_cast<int>(i);
    return -1;
}

// The member's bytes read to the end; "<read N>" appended when a record read ends with
// anything but the end of the file.
inline std::string ReadWhole(platform::host::DriveBackend& drive, const std::string& name11)
{
    const int index = IndexOf(drive, name11);
    if (index < 0)
        return "<none>";
    Opened o;
    if (drive.Open(static_cast<size_t>(index), o.file) != platform::host::DriveStatus::Ok)
        return "<open>";
    std::string bytes;
    std::array<uint8_t, 128> record{};
    for (;;) {
        const platform::RecordRead r = drive.ReadRecord(o.file, record);
        if (r == platform::RecordRead::EndOfFile)
            break;
        if (r != platform::RecordRead::Full && r != platform::RecordRead::Partial) {
            bytes += "<read " + std::to_string(static_cast<int>(r)) + ">";
            break;
        }
        const size_t n = r == platform::RecordRead::Full ? 128 : o.file.size % 128;
        bytes.append(reinterpret_cast<const char*>(record.data()), n);
    }
    (void)drive.Close(o.file);
    return bytes;
}

inline std::unique_ptr<platform::host::DriveBackend> DriveFor(const std::string& path)
{
    platform::host::DriveContext context;
    return platform::host::MakeDriveBackend(path, context);
}

// The same volume in raw sectors: sync bytes, the address and mode, (a Mode 2 Form 1
// subheader,) the 2,048 user bytes, and the error codes left as zeros.
inline std::vector<uint8_t> RawSectors(const std::vector<uint8_t>& iso, int mode)
{
    std::vector<uint8_t> raw;
    const size_t sectors = iso.size() / 2048;
    raw.reserve(sectors * 2352);
    for (size_t i = 0; i < sectors; ++i) {
        const size_t frame = i + 150;
        const auto bcd = [](size_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); };
        const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                  bcd(frame / 75 / 60), bcd(frame / 75 % 60), bcd(frame % 75), static_cast<uint8_t>(mode)};
        raw.insert(raw.end(), head, head + 16);
        if (mode == 2) {
            const uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
            raw.insert(raw.end(), sub, sub + 8);
        }
        raw.insert(raw.end(), iso.begin() + static_cast<ptrdiff_t>(i * 2048),
                   iso.begin() + static_cast<ptrdiff_t>((i + 1) * 2048));
        raw.resize(raw.size() + (mode == 2 ? 280 : 288), 0);
    }
    return raw;
}

// The offset of the first `needle` in `bytes` from `from`, or npos.
inline size_t Find(const std::vector<uint8_t>& bytes, const std::string& needle, size_t from = 0)
{
    const std::string haystack(bytes.begin(), bytes.end());
    return haystack.find(needle, from);
}

// A zip written by Python's zipfile with the DOS words chosen member by member: `members`
// holds lines `add(z, NAME, DATA, (Y, M, D, h, m, s), ATTRIBUTE[, system=..., method=...,
// info=Cp437Name])`. The attribute byte comes only from a member "made on" DOS
// (create_system 0); Cp437Name stores a name in code page 437 without the UTF-8 flag.
inline bool MakeZipWith(const TempDir& dir, const std::string& zip, const std::string& members)
{
    static const std::string head = R"(
import sys, zipfile
class Cp437Name(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp437'), self.flag_bits
def add(z, name, data, when, attr, system=0, method=zipfile.ZIP_DEFLATED, info=zipfile.ZipInfo):
    i = info(name, when)
    i.create_system = system
    i.external_attr = attr
    i.compress_type = method
    z.writestr(i, data)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
)";
    return fat_test::WriteFile(dir / "write_zip.py", head + members) &&
           RunTool("python3 " + Quote(dir / "write_zip.py") + " " + Quote(zip));
}

// The text of the deflated member both zip writers add: 3,000 numbered CR LF lines.
inline std::string DeflatedText()
{
    std::string text;
    for (int n = 0; n < 3000; ++n)
        text += "line " + std::to_string(n) + "\r\n";
    return text;
}

// jlha's level 0 and level 1 headers with chosen words patched in (and the header's
// checksum made good again): an invalid date, a read-only attribute.
inline bool PatchLzhHeader(std::vector<uint8_t>& bytes, const std::string& name, uint16_t date, uint16_t time, uint8_t attribute)
{
    const size_t at = member_test::Find(bytes, name);
    if (at == std::string::npos || at < 22)
        return false;
    uint8_t* h = &bytes[at - 22];
    platform::Put16(h + 15, time);
    platform::Put16(h + 17, date);
    h[19] = attribute;
    uint8_t sum = 0;
    for (size_t i = 2; i < size_t{h[0]} + 2; ++i)
        sum = static_cast<uint8_t>(sum + h[i]);
    h[1] = sum;
    if (h[20] != 1)
        return true;
    // Level 1: the extended headers follow the base header, each led by its size; a
    // common header (type 00h) holds the CRC-16 of the whole header, taken with its own
    // field zeroed.
    const size_t base = size_t{h[0]} + 2;
    size_t total = base;
    size_t crcAt = 0;
    for (size_t size = platform::Get16(h + base - 2); size != 0; size = platform::Get16(h + total - 2)) {
        if (h[total] == 0x00)
            crcAt = total + 1;
        total += size;
    }
    if (crcAt == 0)
        return true;
    platform::Put16(h + crcAt, 0);
    uint16_t crc = 0;
    for (size_t i = 0; i < total; ++i) {
        crc ^= h[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    platform::Put16(h + crcAt, crc);
    return true;
}

}  // namespace member_test
