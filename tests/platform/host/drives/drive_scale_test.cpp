// ARKIV on drives whose cost once grew faster than their entries and bytes: a host folder
// and a tar of 64,000 names whose alias bases take turns, a tar.xz of 65,000 folders,
// a changer of 16,384 images of a zip named by a 4,000-byte path, and an LZH header with
// a chain of extended headers of many megabytes. Each run's peak memory is asserted; its
// time only guards against a hang, far above what the run takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

#include "platform/services.h"
#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/platform/host/drives/measured_arkiv.h"
#include "tests/support/escaped.h"

namespace {

using fat_test::Quote;
using fat_test::RunTool;
using fat_test::TempDir;
using namespace std::chrono_literals;

// What a run may take beyond ARKIV's peak over an empty folder in the same build (the
// sanitizers' build takes more for everything): the drives' own tables for 65,536
// entries or 16,384 disks fit in it, a copy of what a file states or holds does not.
constexpr long kAllowanceKilobytes = 48 * 1024;

long EmptyDrivePeak(const TempDir& dir)
{
    std::filesystem::create_directories(dir / "empty");
    return measured_arkiv::CatalogueDriveA(dir / "empty", dir / "out-empty").peakKilobytes;
}

std::string Digits(unsigned value, size_t width)
{
    std::string text = std::to_string(value);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// Folders (no records for ARKIV to take) named `name(i)` for i below `count`.
void MakeFolders(const std::string& where, unsigned count, std::string (*name)(unsigned))
{
    std::filesystem::create_directories(where);
    for (unsigned i = 0; i < count; ++i)
        std::filesystem::create_directory(where + "/" + name(i));
}

std::string Alternating(unsigned i) { return "name" + Digits(i / 2, 5) + (i % 2 == 0 ? ".a" : ".b"); }
std::string LongFolder(unsigned i) { return "D" + std::string(194, 'x') + Digits(i, 5); }

std::string Listing(const std::string& output)
{
    const std::vector<uint8_t> bytes = fat_test::ReadBytes(output + "/ARKIV01.DAT");
    return {bytes.begin(), bytes.end()};
}

TEST(DriveScale, SixtyFourThousandAliasesTakingTurnsAreNamedInTimeInAFolderAndATar)
{
    TempDir dir;
    const long base = EmptyDrivePeak(dir);
    ASSERT_GT(base, 0);
    MakeFolders(dir / "names", 64000, Alternating);
    ASSERT_TRUE(fat_test::WriteFile(dir / "names/LAST.TXT", "last\r\n"));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "names") + " && tar -cf ../names.tar ."));
    int run = 0;
    for (const std::string& driveA : {dir / "names", dir / "names.tar"}) {
        SCOPED_TRACE(driveA);
        const std::string output = dir / ("out" + std::to_string(run++));
        const measured_arkiv::Run arkiv = measured_arkiv::CatalogueDriveA(driveA, output);
        ASSERT_EQ(arkiv.status, 0) << arkiv.err;
        EXPECT_LT(arkiv.took, 20s);
        EXPECT_LT(arkiv.peakKilobytes, base + kAllowanceKilobytes);
        EXPECT_NE(Listing(output).find("LAST     TXT"), std::string::npos) << testing_support::Escaped(Listing(output));
    }
}

// Long names that differ only at their end, every folder named twice: a walk of the
// folders seen so far compared each with all before it, and all again in the second
// round.
TEST(DriveScale, AListingOfSixtyFiveThousandFoldersFindsEachAgainInTime)
{
    TempDir dir;
    const long base = EmptyDrivePeak(dir);
    ASSERT_GT(base, 0);
    MakeFolders(dir / "folders", 65000, LongFolder);
    ASSERT_TRUE(fat_test::WriteFile(dir / "folders/LAST.TXT", "last\r\n"));
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "folders") + " && (ls -1 | grep ^D; ls -1 | grep ^D; echo LAST.TXT) > ../names && " +
                        "XZ_OPT=-0 tar --no-recursion -cJf ../folders.tar.xz -T ../names"));
    const measured_arkiv::Run run = measured_arkiv::CatalogueDriveA(dir / "folders.tar.xz", dir / "out");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.took, 10s);
    EXPECT_LT(run.peakKilobytes, base + kAllowanceKilobytes);
    EXPECT_NE(Listing(dir / "out").find("LAST     TXT"), std::string::npos);
}

// A folder path of about 4,000 bytes under `dir`.
std::string LongPathFolder(const TempDir& dir)
{
    std::string path = dir.path;
    while (path.size() < 3900)
        path += "/" + std::string(200, 'd');
    std::filesystem::create_directories(path);
    return path;
}

// 16,384 members of four bytes that show an ImageDisk file: each is a disk of the
// changer. Two lines of a list naming the archive give one disk too many, refused.
TEST(DriveScale, TheDisksOfAnArchiveShareItsLongPath)
{
    TempDir dir;
    const long base = EmptyDrivePeak(dir);
    ASSERT_GT(base, 0);
    const std::string folder = LongPathFolder(dir);
    ASSERT_GT(folder.size(), 3900u);
    std::filesystem::create_directories(dir / "images");
    ASSERT_TRUE(fat_test::WriteFile(dir / "images/0.imd", "IMD "));
    for (unsigned i = 1; i < 16384; ++i)
        ASSERT_EQ(::link((dir / "images/0.imd").c_str(), (dir / ("images/" + std::to_string(i) + ".imd")).c_str()), 0);
    ASSERT_TRUE(RunTool("cd " + Quote(dir / "images") + " && zip -q -0 -X ../images.zip . -r"));
    std::filesystem::remove_all(dir / "images");
    std::filesystem::rename(dir / "images.zip", folder + "/images.zip");
    ASSERT_TRUE(fat_test::WriteFile(dir / "two.lst", folder + "/images.zip\n" + folder + "/images.zip\n"));
    struct Case { std::string driveA; std::string said; };
    const Case cases[] = {
        {folder + "/images.zip", "Disk error."},  // the first disk, four bytes, holds no FAT
        {"@" + dir / "two.lst", "its archives hold more than 16,384 images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driveA.substr(0, 40));
        const std::string output = dir / (c.driveA.front() == '@' ? "out-list" : "out-zip");
        const measured_arkiv::Run run = measured_arkiv::CatalogueDriveA(c.driveA, output);
        EXPECT_NE(run.status, -1) << run.err;
        EXPECT_LT(run.took, 20s);
        EXPECT_LT(run.peakKilobytes, base + kAllowanceKilobytes);
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.err.substr(0, 300);
    }
}

// A level 1 LZH header of one stored member whose chain holds `chain` bytes of extended
// headers (of a kind no reader takes), each up to 65,535 bytes.
std::vector<uint8_t> LzhWithChain(const std::string& name, const std::string& data, size_t chain)
{
    std::vector<size_t> sizes;
    for (size_t left = chain; left > 0; left -= sizes.back())
        sizes.push_back(std::min<size_t>(left, 65535) < 3 ? 3 : std::min<size_t>(left, 65535));
    std::vector<uint8_t> out(27 + name.size(), 0);
    out[0] = static_cast<uint8_t>(25 + name.size());
    std::memcpy(&out[2], "-lh0-", 5);
    size_t total = 0;
    for (size_t s : sizes)
        total += s;
    platform::Put32(&out[7], static_cast<uint32_t>(total + data.size()));
    platform::Put32(&out[11], static_cast<uint32_t>(data.size()));
    platform::Put16(&out[15], 0);
    platform::Put16(&out[17], platform::PackDate(1990, 1, 2));
    out[19] = 0x20;
    out[20] = 1;
    out[21] = static_cast<uint8_t>(name.size());
    std::memcpy(&out[22], name.data(), name.size());
    out[24 + name.size()] = 'M';
    platform::Put16(&out[25 + name.size()], static_cast<uint16_t>(sizes.empty() ? 0 : sizes[0]));
    uint8_t sum = 0;
    for (size_t i = 2; i < out.size(); ++i)
        sum = static_cast<uint8_t>(sum + out[i]);
    out[1] = sum;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const size_t at = out.size();
        out.resize(at + sizes[k], 0);
        out[at] = 0x77;
        platform::Put16(&out[at + sizes[k] - 2], static_cast<uint16_t>(k + 1 < sizes.size() ? sizes[k + 1] : 0));
    }
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0);  // the archive's end
    return out;
}

TEST(DriveScale, AnLzhHeaderChainIsReadUpTo64KiBAndALongerOneIsADiskThatCannotBeRead)
{
    TempDir dir;
    const long base = EmptyDrivePeak(dir);
    ASSERT_GT(base, 0);
    struct Case { size_t chain; bool listed; };
    const Case cases[] = {{60 * 1024, true}, {64 * 1024 + 1024, false}, {96u << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        const std::string lzh = dir / ("chain" + std::to_string(c.chain) + ".lzh");
        ASSERT_TRUE(fat_test::WriteBytes(lzh, LzhWithChain("ONE.TXT", "one\r\n", c.chain)));
        const std::string output = dir / ("out" + std::to_string(c.chain));
        const measured_arkiv::Run run = measured_arkiv::CatalogueDriveA(lzh, output);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_LT(run.took, 20s);
        EXPECT_LT(run.peakKilobytes, base + kAllowanceKilobytes);
        const std::string said = "the disk cannot be read: an LZH header's extended headers exceed 64 KiB";
        EXPECT_EQ(run.err.find(said) != std::string::npos, !c.listed) << run.err;
        EXPECT_EQ(Listing(output).find("ONE      TXT") != std::string::npos, c.listed)
            << testing_support::Escaped(Listing(output));
    }
}

}  // namespace
