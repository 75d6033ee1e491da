// Helpers for the image tests: a temporary folder, images made and filled by the
// dosfstools and mtools programs (an independent writer), byte patches, and an
// in-memory reader for patched images. Used by the fat_* and disk_changer_* tests.
#pragma once
#include "tests/support/escaped.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/drives/image/fat_volume.h"
#include "tests/support/memory_image.h"

namespace fat_test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zdos-fat-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command with the settings every image tool call needs; the output
// (stdout and stderr) comes back, the exit status goes to `status`.
inline std::string Shell(const std::string& command, int* status = nullptr)
{
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 TZ=UTC " + command + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr)
            *status = -1;
        return out;
    }
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    const int rc = ::pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Runs a command that must succeed; a failure is reported with its output.
inline bool RunTool(const std::string& command)
{
    int status = 0;
    const std::string out = Shell(command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return status == 0;
}

inline bool HaveImageTools()
{
    int status = 0;
    Shell("command -v mkfs.fat && command -v mcopy && command -v mdir && command -v mattrib", &status);
    return status == 0;
}

// The image tests need the independent writer: without it they fail rather than skip,
// so a run that passes has tested the images (.ci/setup installs the tools).
#define FAT_TEST_NEEDS_TOOLS()                                                                     \
    do {                                                                                           \
        if (!fat_test::HaveImageTools())                                                           \
            GTEST_FAIL() << "mkfs.fat and mtools are not installed: run .ci/setup (dosfstools, mtools)"; \
    } while (0)

inline bool WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return static_cast<bool>(out);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// `image` spec for mtools: a path, or path@@offset for a partition.
inline bool MakeImage(const std::string& path, int fatBits, int kib, const std::string& extra = "")
{
    return RunTool("mkfs.fat -C -F " + std::to_string(fatBits) + " " + extra + " " + Quote(path) + " " +
               std::to_string(kib));
}

// Copies `contents` into the root as `dosName` with the modification time `stamp`
// ("1991-05-06 07:08:09", UTC) and the mattrib flags `attributes` ("+h +s", or empty).
inline bool AddFile(const TempDir& dir, const std::string& image, const std::string& dosName,
                    const std::string& contents, const std::string& stamp = "1990-01-02 03:04:06",
                    const std::string& attributes = "")
{
    const std::string host = dir / "source.tmp";
    if (!WriteFile(host, contents))
        return false;
    if (!RunTool("touch -d " + Quote(stamp) + " " + Quote(host)) ||
        !RunTool("mcopy -o -m -i " + Quote(image) + " " + Quote(host) + " " + Quote("::" + dosName)))
        return false;
    return attributes.empty() || RunTool("mattrib -i " + Quote(image) + " " + attributes + " " + Quote("::" + dosName));
}

using test_support::MemoryImage;

// Where a bare image keeps things, read straight from its boot sector.
struct Layout {
    uint32_t bytesPerSector = 0;
    uint32_t clusterBytes = 0;
    uint64_t fat = 0;
    uint64_t root = 0;
    uint64_t data = 0;
};

inline Layout ReadLayout(const std::vector<uint8_t>& b)
{
    Layout l;
    l.bytesPerSector = platform::Get16(&b[11]);
    l.clusterBytes = l.bytesPerSector * b[13];
    const uint32_t reserved = platform::Get16(&b[14]);
    const uint32_t fatSectors = platform::Get16(&b[22]) != 0 ? platform::Get16(&b[22]) : platform::Get32(&b[36]);
    const uint32_t rootSectors = (platform::Get16(&b[17]) * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    l.fat = uint64_t{reserved} * l.bytesPerSector;
    l.root = l.fat + uint64_t{b[16]} * fatSectors * l.bytesPerSector;
    l.data = l.root + uint64_t{rootSectors} * l.bytesPerSector;
    return l;
}

// The offset of the root entry whose 11 name bytes are `name11` ("HELLO   TXT").
inline uint64_t FindEntry(const std::vector<uint8_t>& b, uint64_t root, const char* name11)
{
    for (uint64_t at = root; at + 32 <= b.size(); at += 32)
        if (std::memcmp(&b[at], name11, 11) == 0)
            return at;
    ADD_FAILURE() << "no entry " << name11;
    return 0;
}

// Sets FAT12 entry `cluster` in the FAT at `fat`.
inline void SetFat12(std::vector<uint8_t>& b, uint64_t fat, uint32_t cluster, uint16_t value)
{
    uint8_t* p = &b[fat + cluster + cluster / 2];
    if ((cluster & 1) != 0) {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
    } else {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

#ifdef ARKIV_BINARY
// Three 360 KB floppy images in dir/disks with a list set.lst; the second holds a
// hidden, system IO.SYS. The image end-to-end tests catalogue them in every form.
inline bool MakeThreeDisks(const TempDir& dir)
{
    std::filesystem::create_directory(dir / "disks");
    for (int n = 1; n <= 3; ++n) {
        const std::string image = dir / ("disks/d" + std::to_string(n) + ".img");
        const std::string stamp = "1991-0" + std::to_string(n) + "-0" + std::to_string(n) + " 1" + std::to_string(n) +
                                  ":0" + std::to_string(n) + ":00";
        if (!MakeImage(image, 12, 360) ||
            !AddFile(dir, image, "FILE" + std::to_string(n) + ".TXT", "file " + std::to_string(n) + "\n", stamp) ||
            !AddFile(dir, image, "COMMON.TXT", "file " + std::to_string(n) + "\n", stamp))
            return false;
    }
    return AddFile(dir, dir / "disks/d2.img", "IO.SYS", "sys", "1991-02-02 12:02:00", "+h +s") &&
           WriteFile(dir / "disks/set.lst", "d1.img\nd2.img\nd3.img\n");
}

// ARKIV with drive A: mapped to `driveA`, its listing in dir/out (the current drive C:)
// and `keys` from a file: the screen and standard error.
inline std::string ArkivOnDriveA(const TempDir& dir, const std::string& driveA, const std::string& keys)
{
    std::filesystem::create_directory(dir / "out");
    WriteFile(dir / "keys", keys);
    return Shell("ZDOS_A=" + Quote(driveA) + " ZDOS_C=" + Quote(dir / "out") + " ZDOS_CURRENT=C " +
                           Quote(ARKIV_BINARY) + " < " + Quote(dir / "keys"));
}

// The listing from its third line on: the first two carry today's date.
inline std::string ListingBody(const TempDir& dir)
{
    const std::vector<uint8_t> bytes = ReadBytes(dir / "out/ARKIV01.DAT");
    std::string text(bytes.begin(), bytes.end());
    for (int line = 0; line < 2; ++line)
        text.erase(0, text.find('\n') + 1);
    return text;
}

#endif

using ::testing_support::Escaped;

}  // namespace fat_test
