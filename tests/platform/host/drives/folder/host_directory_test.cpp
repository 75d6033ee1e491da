// The host machine's drives on real temporary directories: what a search finds and in
// which order, names and aliases, dates and sizes, records read, files written, and the
// critical disk error for a drive that cannot be used.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"
#include "tests/platform/host/quiet_machine.h"
#include "tests/platform_probe/host_test_support.h"

namespace {

using host_test::ReadFile;
using host_test::TempDir;
using host_test::WriteFile;
using namespace platform;

using Machine = host_test::QuietMachine;

// Parses a name or pattern into a fresh FCB. A wildcard is as welcome as a plain name, so the
// check rejects nothing but a bad drive. It is an EXPECT because gtest's ASSERT macros need a
// function returning void; after a failure the caller still gets the FCB.
Fcb Pattern(Services os, std::string_view text)
{
    Fcb fcb;
    EXPECT_NE(os.files.ParseFileName(text, fcb), ParseResult::BadDrive) << text;
    return fcb;
}

// Takes the 11 name bytes as they lie in a directory entry: eight of name and three of extension,
// padded with blanks and without a dot. A.TXT therefore reads "A       TXT" in the expected lists.
std::string NameOf(const uint8_t* entry) { return std::string(entry, entry + 11); }

// Every name an ordinary search finds, in the order found.
std::vector<std::string> Found(Services os, std::string_view pattern = "*.*")
{
    // A drive byte followed by a 32-byte directory entry, so the name starts at index 1.
    std::array<uint8_t, 33> area{};
    os.files.SetTransferAddress(area);
    Fcb fcb = Pattern(os, pattern);
    std::vector<std::string> names;
    // The same FCB goes from SearchFirst to each SearchNext. The loop stops at the first result
    // other than Found, so a disk error looks here like the end of the list; tests about errors
    // call SearchFirst themselves.
    for (auto r = os.files.SearchFirst(fcb); r == SearchResult::Found; r = os.files.SearchNext(fcb))
        names.push_back(NameOf(&area[1]));
    return names;
}

std::vector<std::string> FoundExtended(Services os, uint8_t attribute)
{
    // An extended search puts seven more bytes in front of the drive byte: 7 + 1 + 32 = 40. The
    // name then starts at index 8 and the attribute byte, 11 bytes into the entry, is at index 19.
    std::array<uint8_t, 40> area{};
    os.files.SetTransferAddress(area);
    ExtendedFcb fcb;
    fcb.attribute = attribute;
    fcb.fcb = Pattern(os, "*.*");
    std::vector<std::string> names;
    // Each name is followed by its attribute in decimal, for example 34 for archive (32) plus
    // hidden (2).
    for (auto r = os.files.SearchFirst(fcb); r == SearchResult::Found; r = os.files.SearchNext(fcb))
        names.push_back(NameOf(&area[8]) + " " + std::to_string(area[8 + 11]));
    return names;
}

// The whole contents of a file read through the services, record by record.
std::string ReadAll(Services os, std::string_view name, std::vector<RecordRead>* results = nullptr)
{
    std::array<uint8_t, 128> record{};
    Fcb fcb = Pattern(os, name);
    // The text returned for a file that does not open differs from the empty string an empty file
    // gives.
    if (os.files.Open(fcb) != FileResult::Done)
        return "(not opened)";
    os.files.SetTransferAddress(record);
    std::string text;
    for (;;) {
        const RecordRead r = os.files.ReadSequential(fcb);
        // The result that ends the loop is recorded too, so a caller sees EndOfFile as the last
        // element. Results are appended, and a caller reusing the vector must clear it first.
        if (results)
            results->push_back(r);
        if (r != RecordRead::Full && r != RecordRead::Partial)
            break;
        // A partial record is appended whole, filler included, so the length of the text is a
        // multiple of 128.
        text.append(record.begin(), record.end());
    }
    (void)os.files.Close(fcb);
    return text;
}

TEST(HostDirectory, FindsFilesInHostByteOrderUnderTheirShortNames)
{
    TempDir dir;
    // Each file holds its own host name as contents, which lets the reads below prove which file
    // an alias leads to.
    for (const char* name : {"b.txt", "x+y.c", "readme.TXT", "README.txt", "Long Name.text", "LONGNA~1.TEX", "A.TXT"})
        WriteFile(dir / name, name);
    ::symlink("A.TXT", (dir / "link.txt").c_str());
    ::symlink("nowhere", (dir / "dead").c_str());
    ::mkdir((dir / "sub").c_str(), 0700);
    ::mkfifo((dir / "pipe").c_str(), 0600);
    WriteFile(dir / ".io.sys", "hidden");
    Machine m(dir.path);
    // Upper case sorts before lower case in bytes, so "LONGNA~1.TEX" precedes "Long Name.text",
    // whose alias must then take ~2. README.txt likewise comes before readme.TXT and keeps the
    // plain name. The dangling link, the folder, the pipe and the dot file are absent.
    const std::vector<std::string> expected{"A       TXT", "LONGNA~1TEX", "LONGNA~2TEX", "README  TXT",
                                            "B       TXT", "LINK    TXT", "README~1TXT", "X_Y~1   C  "};
    EXPECT_EQ(Found(m.os()), expected);
    // The alias opens its own file, whatever the case of the name asked for.
    EXPECT_EQ(ReadAll(m.os(), "longna~2.tex").substr(0, 14), "Long Name.text");
    // A link to a regular file is listed under its own name and read through to its target, whose
    // contents are "A.TXT".
    EXPECT_EQ(ReadAll(m.os(), "link.txt").substr(0, 5), "A.TXT");
}

TEST(HostDirectory, NamesAreTheSameWhateverOrderTheFilesWereMadeIn)
{
    TempDir first, second;
    // Names that compete for the base ALONGN, one of which already looks like an alias.
    const std::vector<std::string> names{"a long name.txt", "a long name.doc", "A LONG NAME.TXT", "alongn~1.txt"};
    for (size_t i = 0; i < names.size(); ++i) {
        WriteFile(first / names[i], "x");
        // The second folder gets the same names in reverse, so numbering aliases by creation or by
        // the host's directory order could show as a difference.
        WriteFile(second / names[names.size() - 1 - i], "x");
    }
    Machine a(first.path), b(second.path);
    EXPECT_EQ(Found(a.os()), Found(b.os()));
    EXPECT_EQ(Found(a.os()), Found(a.os()));
    // No file drops out of the search because its short name collided with another.
    EXPECT_EQ(Found(a.os()).size(), names.size());
}

TEST(HostDirectory, HiddenFilesAndSubdirectoriesOnlyForAnExtendedSearch)
{
    TempDir dir;
    WriteFile(dir / ".io.sys", "x");
    WriteFile(dir / "plain.txt", "x");
    ::mkdir((dir / "sub").c_str(), 0700);
    Machine m(dir.path);
    EXPECT_EQ(Found(m.os()), std::vector<std::string>{"PLAIN   TXT"});
    // 34 is 32 + 2: the leading dot makes the file hidden, while the system bit (4) stays clear
    // although the search asks for it as well.
    const std::vector<std::string> hiddenToo{"IO      SYS 34", "PLAIN   TXT 32"};
    EXPECT_EQ(FoundExtended(m.os(), kAttrHidden | kAttrSystem), hiddenToo);
    // The directory bit adds SUB but does not bring in the hidden file: each attribute widens the
    // search for its own kind.
    const std::vector<std::string> directoriesToo{"PLAIN   TXT 32", "SUB         16"};
    EXPECT_EQ(FoundExtended(m.os(), kAttrDirectory), directoriesToo);
}

// TZ belongs to the whole process, so the test ends by putting UTC back for those that follow.
TEST(HostDirectory, ModificationTimesInLocalTimeWithTheRangeClamped)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case { time_t mtime; DirDate date; DirTime time; };
    const Case cases[] = {
        {500'220'051, PackDate(1985, 11, 7), PackTime(14, 0, 50)},    // 1985-11-07 14:00:51: odd second down
        {315'532'800, PackDate(1980, 1, 1), PackTime(0, 0, 0)},       // the first second there is
        {315'532'799, PackDate(1980, 1, 1), PackTime(0, 0, 0)},       // 1979: clamped up
        {0, PackDate(1980, 1, 1), PackTime(0, 0, 0)},
        {4'354'819'199, PackDate(2107, 12, 31), PackTime(23, 59, 58)},  // 2107-12-31 23:59:59
        {4'354'819'200, PackDate(2107, 12, 31), PackTime(23, 59, 58)},  // 2108: clamped down
    };
    TempDir dir;
    WriteFile(dir / "f", "12345");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtime);
        host_test::SetModified(dir / "f", c.mtime);
        // A new machine for each case reads the folder afresh; one kept across the cases could
        // still hold the time of the case before, since no key is read between them.
        Machine m(dir.path);
        std::array<uint8_t, 33> area{};
        m.os().files.SetTransferAddress(area);
        Fcb fcb = Pattern(m.os(), "F");
        ASSERT_EQ(m.os().files.SearchFirst(fcb), SearchResult::Found);
        // Offsets within the entry, which starts at index 1: time at 22, date at 24, size at 28.
        EXPECT_EQ(Get16(&area[1 + 24]), c.date);
        EXPECT_EQ(Get16(&area[1 + 22]), c.time);
        EXPECT_EQ(Get32(&area[1 + 28]), 5u);
    }
    // TZ is honoured: two hours east of UTC.
    ::setenv("TZ", "XYZ-2", 1);
    ::tzset();
    // The instant of the first case again: 14:00:51 UTC is 16:00:51 in this zone, and the odd
    // second goes down to 50.
    host_test::SetModified(dir / "f", 500'220'051);
    Machine m(dir.path);
    std::array<uint8_t, 33> area{};
    m.os().files.SetTransferAddress(area);
    Fcb fcb = Pattern(m.os(), "F");
    ASSERT_EQ(m.os().files.SearchFirst(fcb), SearchResult::Found);
    EXPECT_EQ(Get16(&area[1 + 22]), PackTime(16, 0, 50));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST(HostFiles, RecordsAreFullThenPartialFilledWithNulThenEndOfFile)
{
    TempDir dir;
    std::string big;
    // The 26-letter cycle does not divide the 128-byte record, so a record repeated or skipped
    // would shift the letters and be noticed.
    for (int i = 0; i < 70'000; ++i)
        big += static_cast<char>('a' + i % 26);
    WriteFile(dir / "300.txt", std::string(300, 'x'));
    WriteFile(dir / "256.txt", std::string(256, 'y'));
    WriteFile(dir / "empty.txt", "");
    WriteFile(dir / "big.txt", big);
    Machine m(dir.path);
    using R = RecordRead;
    std::vector<R> results;
    // 300 bytes are two full records and 44 bytes; the third record is filled with 128 - 44 = 84
    // NULs.
    EXPECT_EQ(ReadAll(m.os(), "300.TXT", &results), std::string(300, 'x') + std::string(84, '\0'));
    EXPECT_EQ(results, (std::vector<R>{R::Full, R::Full, R::Partial, R::EndOfFile}));
    results.clear();
    EXPECT_EQ(ReadAll(m.os(), "256.TXT", &results), std::string(256, 'y'));
    // A length that is an exact multiple of 128 ends without an empty partial record.
    EXPECT_EQ(results, (std::vector<R>{R::Full, R::Full, R::EndOfFile}));
    results.clear();
    EXPECT_EQ(ReadAll(m.os(), "EMPTY.TXT", &results), "");
    EXPECT_EQ(results, std::vector<R>{R::EndOfFile});
    // Across the host buffer's end, byte for byte.
    const std::string read = ReadAll(m.os(), "BIG.TXT");
    EXPECT_EQ(read.substr(0, big.size()), big);
    // 70,000 bytes round up to 547 records, or 70,016 bytes; the last 16 are filler.
    EXPECT_EQ(read.size(), (big.size() + 127) / 128 * 128);
}

TEST(HostFiles, AFileGoneSinceTheSearchIsNotOpened)
{
    TempDir dir;
    WriteFile(dir / "gone.txt", "x");
    Machine m(dir.path);
    // The search makes the machine see the file before it is removed behind its back.
    ASSERT_EQ(Found(m.os()).size(), 1u);
    ::unlink((dir / "gone.txt").c_str());
    Fcb fcb = Pattern(m.os(), "GONE.TXT");
    // A missing file on a usable drive is an ordinary failure, not a disk error.
    EXPECT_EQ(m.os().files.Open(fcb), FileResult::Failed);
    // Reading a block that did not open gives no data, never a crash.
    std::array<uint8_t, 128> record{};
    m.os().files.SetTransferAddress(record);
    EXPECT_EQ(m.os().files.ReadSequential(fcb), RecordRead::EndOfFile);
}

TEST(HostDrives, AMappingThatCannotBeUsedIsTheCriticalDiskError)
{
    TempDir dir;
    WriteFile(dir / "file", "not a directory");
    ::symlink("nowhere", (dir / "dangling").c_str());
    // A path that does not exist, one that is a regular file, and a link leading nowhere.
    for (const std::string name : {"missing", "file", "dangling"}) {
        SCOPED_TRACE(name);
        Machine m(dir.path, {{'B', dir / name}});
        Services os = m.os();
        // With errors caught, the calls below return DiskError; otherwise the first of them would
        // end the test process.
        os.events.CatchDiskErrors();
        os.drives.SelectDisk(1);  // selecting touches no disk
        EXPECT_EQ(os.drives.CurrentDrive(), 1);
        Fcb fcb = Pattern(os, "B:*.*");
        EXPECT_EQ(os.files.SearchFirst(fcb), SearchResult::DiskError);
        Fcb file = Pattern(os, "B:X.DAT");
        EXPECT_EQ(os.files.Open(file), FileResult::DiskError);
        EXPECT_EQ(os.files.Create(file), FileResult::DiskError);
        EXPECT_EQ(os.files.Delete(file), FileResult::DiskError);
    }
}

TEST(HostDrives, AnUnmappedDriveDoesNotExist)
{
    TempDir dir;
    Machine m(dir.path);
    Services os = m.os();
    Fcb fcb;
    EXPECT_EQ(os.files.ParseFileName("D:*.*", fcb), ParseResult::BadDrive);
    // An FCB counts drives from 1, so 4 is D:, while SelectDisk and CurrentDrive count from 0 and
    // call the same drive 3.
    fcb.SetDrive(4);
    // A drive that does not exist matches nothing and raises no critical error, unlike a mapped
    // drive whose folder is unusable.
    EXPECT_EQ(os.files.SearchFirst(fcb), SearchResult::NoMatch);
    os.drives.SelectDisk(3);
    // Selecting the unmapped drive is ignored and C: (2) stays current.
    EXPECT_EQ(os.drives.CurrentDrive(), 2);
}

TEST(HostDrives, WithoutAHandlerADiskErrorEndsTheProgramWithAMessage)
{
    TempDir dir;
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    // The default course ends the process, so it runs in a child that reports through the pipe and
    // its exit status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(err[0]);
        host::HostSettings settings;
        settings.makePrinter = host::HostPrinter::Make;
        settings.programName = "probe";
        settings.drives[2] = dir.path;
        settings.drives[1] = dir / "missing";
        settings.printer = dir / "printer";
        settings.errorFd = err[1];
        host::HostMachine machine(settings, CommandTail{});
        Services os = machine.Services();
        os.printer.WriteChar('p');  // still delivered by the default course
        Fcb fcb = Pattern(os, "B:*.*");
        (void)os.files.SearchFirst(fcb);
        ::_exit(99);  // not reached: the default course ends the process
    }
    ::close(err[1]);
    char text[512] = {};
    // The parent has closed its own write end, so a child that ends without a message gives end of
    // file here instead of a read that waits forever.
    const ssize_t n = ::read(err[0], text, sizeof(text) - 1);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 1 comes from the default course; 99 would mean the search had returned to the
    // program.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0),
              "probe: disk error on drive B: (" + dir / "missing" + "): No such file or directory\n");
    EXPECT_EQ(ReadFile(dir / "printer"), "p");
}

TEST(HostPrinter, ThePrinterFileIsAppendedToAndNeverFound)
{
    TempDir dir;
    WriteFile(dir / "PRN.TXT", "before\n");
    WriteFile(dir / "other.txt", "x");
    {
        host::HostSettings settings;
        settings.makePrinter = host::HostPrinter::Make;
        settings.drives[2] = dir.path;
        // The printer file lies inside the folder mapped as C:, where a search would otherwise
        // list it.
        settings.printer = dir / "PRN.TXT";
        host::HostMachine machine(settings, CommandTail{});
        Services os = machine.Services();
        EXPECT_EQ(Found(os), std::vector<std::string>{"OTHER   TXT"});
        for (char c : std::string_view("after\r\n"))
            os.printer.WriteChar(static_cast<uint8_t>(c));
        machine.Finish();
    }
    // Read after the machine is finished and gone. The earlier text is kept, and CR LF arrives as
    // written.
    EXPECT_EQ(ReadFile(dir / "PRN.TXT"), "before\nafter\r\n");
}

// Writes one byte per call from a one-byte transfer area. The FCB must therefore have record size
// 1, as CreateForBytes sets it; a larger record would read past the area. Each write moves the
// random record on by one, so successive calls continue where the last stopped.
void WriteBytes(Services os, Fcb& fcb, std::string_view bytes, std::vector<WriteResult>* results = nullptr)
{
    std::array<uint8_t, 1> area{};
    os.files.SetTransferAddress(area);
    for (char c : bytes) {
        area[0] = static_cast<uint8_t>(c);
        const WriteResult r = os.files.RandomBlockWrite(fcb, 1);
        if (results)
            results->push_back(r);
    }
}

// Gives an empty file ready for WriteBytes. The delete comes first to clear a file of that name,
// and its result is ignored because there may be none.
Fcb CreateForBytes(Services os, std::string_view name)
{
    Fcb fcb = Pattern(os, name);
    (void)os.files.Delete(fcb);
    EXPECT_EQ(os.files.Create(fcb), FileResult::Done);
    // Set after Create, since creating a file under DOS resets the record size to 128.
    // SetRandomRecordField then derives the random record from block and current record, here 0.
    fcb.SetCurrentBlock(0);
    fcb.SetRecordSize(1);
    fcb.SetCurrentRecord(0);
    os.files.SetRandomRecordField(fcb);
    return fcb;
}

TEST(HostFiles, ACreatedFileHoldsExactlyTheBytesWrittenUnderItsUpperCaseName)
{
    TempDir dir;
    WriteFile(dir / "report.dat", "an older file of the same name");
    WriteFile(dir / "keep.dat", "k");
    Machine m(dir.path);
    Services os = m.os();
    Fcb fcb = CreateForBytes(os, "report.dat");
    // Twelve bytes fill records 0 to 11.
    WriteBytes(os, fcb, "hello, world");
    // Back to the start: a write that is not at the end still lands where it belongs.
    fcb.SetRandomRecord(0);
    WriteBytes(os, fcb, "H");
    // Writing record 0 leaves the position at 1, not at the end of the file, and the other eleven
    // bytes stay.
    EXPECT_EQ(fcb.RandomRecord(), 1u);
    EXPECT_EQ(os.files.Close(fcb), FileResult::Done);
    EXPECT_EQ(ReadFile(dir / "REPORT.DAT"), "Hello, world");
    EXPECT_EQ(::access((dir / "report.dat").c_str(), F_OK), -1);
    // The new file's host name is in upper case and so sorts before keep.dat.
    EXPECT_EQ(Found(os), (std::vector<std::string>{"REPORT  DAT", "KEEP    DAT"}));
    Fcb all = Pattern(os, "*.DAT");
    // One delete with a wildcard removes both files, whatever the case of their host names.
    EXPECT_EQ(os.files.Delete(all), FileResult::Done);
    EXPECT_TRUE(Found(os).empty());
}

TEST(HostFiles, AWriteCutShortByTheFileSizeLimitIsAFullDiskFromThenOn)
{
    TempDir dir;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The size limit holds for a whole process, so a child takes it on. Failed expectations in a
    // child would not reach the parent's test result, hence the raw numbers sent through the pipe.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 1,000 bytes, soft and hard. With SIGXFSZ ignored, a write beyond it fails with an error
        // instead of killing the child.
        const struct rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The machine's own folder is removed before the child leaves (_exit runs no
        // destructors).
        {
            Machine m(dir.path);
            Services os = m.os();
            Fcb fcb = CreateForBytes(os, "BIG.DAT");
            std::vector<WriteResult> results;
            WriteBytes(os, fcb, std::string(200'000, 'z'), &results);
            (void)os.files.Close(fcb);
            // The first failure, and whether anything after it was reported done.
            int firstFailure = -1;
            int doneAfter = 0;
            for (size_t i = 0; i < results.size(); ++i) {
                if (results[i] != WriteResult::Done && firstFailure < 0)
                    firstFailure = static_cast<int>(i);
                else if (results[i] == WriteResult::Done && firstFailure >= 0)
                    ++doneAfter;
            }
            // Three numbers: index of the first failed write or -1, its result or -1, and how many
            // later writes still claimed success.
            const int values[3] = {firstFailure, firstFailure >= 0 ? static_cast<int>(results[firstFailure]) : -1, doneAfter};
            (void)!::write(report[1], values, sizeof(values));
        }
        ::_exit(0);
    }
    ::close(report[1]);
    // -2 is a value the child does not send for the first two numbers, so it marks a report that
    // never came.
    int values[3] = {-2, -2, -2};
    ASSERT_EQ(::read(report[0], values, sizeof(values)), static_cast<ssize_t>(sizeof(values)));
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    // Writes 0 to 999 fit within the limit. A lower bound is enough, because buffering may let the
    // failure surface some bytes later.
    EXPECT_GE(values[0], 1000);
    EXPECT_EQ(values[1], static_cast<int>(WriteResult::DiskFull));
    EXPECT_EQ(values[2], 0);
    // The bytes that fitted are kept, and none beyond them.
    EXPECT_EQ(ReadFile(dir / "BIG.DAT"), std::string(1000, 'z'));
}

TEST(HostFiles, ARefusedWriteIsTheCriticalErrorOfAWriteProtectedDisk)
{
    TempDir dir;
    WriteFile(dir / "old.dat", "x");
    // Root writes to a directory whatever its modes say; sysfs refuses even root.
    const bool root = ::geteuid() == 0;
    if (!root)
        ::chmod(dir.path.c_str(), 0500);
    // Without root, B: is the same folder as the default drive, now without write permission.
    Machine m(dir.path, {{'B', root ? std::string("/sys/fs") : dir.path}});
    Services os = m.os();
    os.events.CatchDiskErrors();
    Fcb fcb = Pattern(os, "B:NEW.DAT");
    EXPECT_EQ(os.files.Create(fcb), FileResult::DiskError);
    // Removing a file needs write permission on its folder, which the modes withhold from an
    // ordinary user alone. They are restored afterwards so the folder can be cleaned up.
    if (!root) {
        Fcb old = Pattern(os, "OLD.DAT");
        EXPECT_EQ(os.files.Delete(old), FileResult::DiskError);
        ::chmod(dir.path.c_str(), 0700);
    }
}

}  // namespace

namespace {

TEST(HostFiles, ADriveIsReadAgainOnlyOnceAKeyHasBeenReadOrItWasChanged)
{
    // One use of a drive per key: the IO.SYS probe and the search for every file of one
    // disk see the same directory, the search after the next key sees the disk anew, and
    // a change made through the services is seen at once.
    TempDir dir, side;
    WriteFile(dir / "a.txt", "a");
    // Keys and printer output live in a second folder, so they cannot appear in the searches of
    // the first.
    WriteFile(side / "keys", "xy");
    host::HostSettings settings;
    settings.makePrinter = host::HostPrinter::Make;
    settings.drives[2] = dir.path;
    settings.printer = side / "printer";
    settings.use = host::ConsoleUse::Keys;
    // The test opens both descriptors and closes them itself, after the machine that uses them is
    // gone.
    settings.inFd = ::open((side / "keys").c_str(), O_RDONLY);
    settings.outFd = ::open("/dev/null", O_WRONLY);
    {
        host::HostMachine machine(settings, CommandTail{});
        Services os = machine.Services();
        EXPECT_EQ(Found(os), std::vector<std::string>{"A       TXT"});
        // Written directly on the host, so the services know nothing of the change until the next
        // key.
        WriteFile(dir / "b.txt", "b");
        EXPECT_EQ(Found(os), std::vector<std::string>{"A       TXT"});
        EXPECT_EQ(os.console.ReadKeyNoEcho().key, 'x');
        EXPECT_EQ(Found(os), (std::vector<std::string>{"A       TXT", "B       TXT"}));
        std::array<uint8_t, 128> area{};
        os.files.SetTransferAddress(area);
        Fcb fcb = Pattern(os, "C.TXT");
        ASSERT_EQ(os.files.Create(fcb), FileResult::Done);
        // No key is read between this and the next search, so the new name can appear there solely
        // because the change went through the services.
        ASSERT_EQ(os.files.Close(fcb), FileResult::Done);
        // Created as C.TXT, which comes first in byte order of the host names.
        EXPECT_EQ(Found(os), (std::vector<std::string>{"C       TXT", "A       TXT", "B       TXT"}));
    }
    ::close(settings.inFd);
    ::close(settings.outFd);
}

}  // namespace
