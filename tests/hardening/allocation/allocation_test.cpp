// Counts heap allocations around whole runs of both programs: the global operator new
// and malloc are replaced here, so this is a binary of its own. Printing a 2 KB file and a
// 4 MB file must make the same number of allocations, and a catalogue session must make
// none for its entries or listing lines, whatever their number.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "disk_cataloguer/catalog_session.h"
#include "platform/host/drives/drive_backend.h"
#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"
#include "print_utility/command_line.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
long allocations = 0;
size_t largest = 0;  // the largest single request, by anyone (libraries too)

void Count(size_t n)
{
    ++allocations;
    largest = n > largest ? n : largest;
}
}  // namespace

extern "C" void* malloc(size_t n)
{
    Count(n);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size)
{
    size_t bytes = 0;
    Count(__builtin_mul_overflow(n, size, &bytes) ? SIZE_MAX : bytes);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n)
{
    Count(n);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

void* operator new(size_t n)
{
    Count(n);
    if (void* p = __libc_malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    Count(n);
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "zdos-alloc-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string Text(size_t bytes)
{
    std::string text;
    for (size_t line = 0; text.size() < bytes; ++line)
        text += std::string(line % 120, static_cast<char>('a' + line % 26)) + (line % 5 ? "\r\n" : "\t\tx\r\n");
    text.resize(bytes);
    return text;
}

platform::CommandTail Tail(std::string_view text)
{
    platform::CommandTail tail;
    std::memcpy(tail.text.data(), text.data(), text.size());
    tail.text[text.size()] = '\r';
    tail.length = static_cast<uint8_t>(text.size());
    return tail;
}

// Allocations of a whole FOLIOS run on the host platform, from the machine's making to
// its end, printing one file of the given size to /dev/null.
long PrintRunAllocations(size_t bytes)
{
    TempDir dir;
    std::ofstream(dir.path / "TEXT.TXT", std::ios::binary) << Text(bytes);
    platform::host::HostSettings settings;
    settings.makePrinter = platform::host::HostPrinter::Make;
    settings.drives[2] = dir.path.string();
    settings.printer = "/dev/null";
    settings.outFd = ::open("/dev/null", O_WRONLY);
    const platform::CommandTail tail = Tail("TEXT.TXT");
    const long before = allocations;
    {
        platform::host::HostMachine machine(settings, tail);
        platform::Services os = machine.Services();
        print_utility::ArgumentList arguments;
        print_utility::BuildArgumentList(os.commandTail, arguments);
        print_utility::RunPrintUtility(arguments, os);
        machine.Finish();
    }
    const long made = allocations - before;
    ::close(settings.outFd);
    return made;
}

TEST(FixedMemory, PrintingTwoKilobytesOrFourMegabytesMakesTheSameAllocations)
{
    // The first run also pays for what the C library sets up once (the time zone).
    (void)PrintRunAllocations(2 * 1024);
    const long small = PrintRunAllocations(2 * 1024);
    const long large = PrintRunAllocations(4 * 1024 * 1024);
    EXPECT_EQ(small, large);
    EXPECT_LT(small, 100);
}

// A machine that allocates nothing itself: drive B: holds `entries` generated entries,
// the listing goes into a fixed area, keys come from a fixed script (03h is Ctrl-C, a
// 03h next in line is noticed before a character is written, the end reads as Ctrl-C).
class FixedMachine final : public platform::FileServices,
                           public platform::Console,
                           public platform::Printer,
                           public platform::DrivesAndDate,
                           public platform::Events {
public:
    FixedMachine(int entries, std::string_view keys) : entries(entries), keys(keys) {}

    platform::Services Services() { return {*this, *this, *this, *this, *this, tail}; }
    size_t listingBytes = 0;

    void SetTransferAddress(std::span<uint8_t> area) override { transfer = area; }
    platform::ParseResult ParseFileName(std::string_view, platform::Fcb&) override
    {
        return platform::ParseResult::BadDrive;
    }
    platform::SearchResult SearchFirst(platform::Fcb& fcb) override
    {
        fcb.Reserved()[0] = 0;
        return fcb.Drive() == 2 ? SearchNext(fcb) : platform::SearchResult::NoMatch;
    }
    platform::SearchResult SearchNext(platform::Fcb& fcb) override
    {
        const int index = fcb.Reserved()[0] | (fcb.Reserved()[1] << 8);
        if (fcb.Drive() != 2 || index >= entries)
            return platform::SearchResult::NoMatch;
        fcb.Reserved()[0] = static_cast<uint8_t>(index + 1);
        fcb.Reserved()[1] = static_cast<uint8_t>((index + 1) >> 8);
        std::memset(transfer.data(), ' ', 12);
        transfer[0] = 2;
        for (int i = 0, n = index; i < 4; ++i, n /= 26)
            transfer[1 + i] = static_cast<uint8_t>('A' + n % 26);
        transfer[12] = 0;
        platform::Put16(&transfer[23], static_cast<uint16_t>(index * 7));
        platform::Put16(&transfer[25], static_cast<uint16_t>(index * 13));
        platform::Put32(&transfer[29], static_cast<uint32_t>(index) * 1000u);
        return platform::SearchResult::Found;
    }
    platform::SearchResult SearchFirst(platform::ExtendedFcb&) override { return platform::SearchResult::NoMatch; }
    platform::SearchResult SearchNext(platform::ExtendedFcb&) override { return platform::SearchResult::NoMatch; }
    platform::FileResult Open(platform::Fcb&) override { return platform::FileResult::Failed; }
    platform::RecordRead ReadSequential(platform::Fcb&) override { return platform::RecordRead::EndOfFile; }
    platform::FileResult Close(platform::Fcb&) override { return platform::FileResult::Done; }
    platform::FileResult Delete(platform::Fcb&) override { return platform::FileResult::Failed; }
    platform::FileResult Create(platform::Fcb&) override { return platform::FileResult::Done; }
    void SetRandomRecordField(platform::Fcb&) override {}
    platform::WriteResult RandomBlockWrite(platform::Fcb&, uint16_t count) override
    {
        listingBytes += count;
        return platform::WriteResult::Done;
    }

    platform::Io DisplayString(std::string_view) override { return platform::Io::Done; }
    platform::Io DisplayChar(uint8_t) override
    {
        if (next < keys.size() && keys[next] == '\x03') {
            ++next;
            return platform::Io::CtrlC;
        }
        return platform::Io::Done;
    }
    platform::KeyRead ReadKeyNoEcho() override
    {
        if (next >= keys.size() || keys[next] == '\x03') {
            ++next;
            return {platform::Io::CtrlC, 0};
        }
        return {platform::Io::Done, static_cast<uint8_t>(keys[next++])};
    }
    void WriteChar(uint8_t) override {}
    uint8_t CurrentDrive() override { return 0; }
    void SelectDisk(uint8_t) override {}
    platform::Date Today() override { return {1986, 3, 15, 6}; }
    void CatchDiskErrors() override {}
    void CatchCtrlC() override {}
    void Terminate(platform::ExitStatus) override {}

private:
    int entries;
    std::string_view keys;
    size_t next = 0;
    std::span<uint8_t> transfer;
    platform::CommandTail tail = Tail("/S");
};

struct SessionCount {
    long allocations = 0;
    size_t listingBytes = 0;
};

// A catalogue of drive B:, listed; relisted with D and K; a new catalogue of B: listed.
SessionCount SessionAllocations(int entries)
{
    FixedMachine machine(entries, "BP\x03 RDP\x03 RKP\x03 YBP\x03 N");
    auto session = std::make_unique<disk_cataloguer::CatalogSession>();
    platform::Services os = machine.Services();
    const long before = allocations;
    disk_cataloguer::RunCatalogSession(*session, os);
    return {allocations - before, machine.listingBytes};
}

TEST(FixedMemory, ACatalogueSessionAllocatesNothingForItsEntriesAndLines)
{
    for (int entries : {1, 40, 1981}) {
        SCOPED_TRACE(entries);
        const SessionCount run = SessionAllocations(entries);
        // Four listings of every entry: the session really went through them.
        EXPECT_GE(run.listingBytes, static_cast<size_t>(entries) * 50 * 3);
        EXPECT_EQ(run.allocations, 0);
    }
}

// A 7z of 226 bytes whose header claims 2^25 folders (a fuzzer's finding: libarchive made
// room for them, 3.5 GB, before reading one): mapped as a drive, told, listed and read,
// and nothing on the way, the archive library included, asks for as much as the 32 MB
// that all of a run may take.
TEST(FixedMemory, ASevenZipHeaderThatClaimsMillionsOfFoldersMakesNoLargeAllocation)
{
    const std::string finding = std::string(SOURCE_DIR) + "/fuzz/corpus/packed_drive_fuzz/finding-folders.7z";
    ASSERT_TRUE(fs::exists(finding));
    largest = 0;
    platform::host::DriveContext context;
    const auto drive = platform::host::MakeDriveBackend(finding, context);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->Rescan(), platform::host::DriveStatus::NotReady);
    EXPECT_LT(largest, size_t{32} << 20);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
