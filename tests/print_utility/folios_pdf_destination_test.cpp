// The built folios binary printing into a PDF whose name is taken as the text printer
// takes it, as root and as another user: a link to a character device or a FIFO gets
// the document's bytes and stays what it was, a link to a file writes that file (same
// inode), a dangling link makes its target, a write-protected document is refused as the
// text printer refuses it, a name of 251 bytes works, a document that does not fit a
// full disk leaves the old one byte for byte. A long printout ended by two signals: the
// first says how many pages are still drawn, the second ends the drawing at once with a
// complete document of the sheets drawn. A document that waits for its FIFO after the
// first Ctrl-C says that a second one ends the wait, and the second does.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_output.h"

namespace {

namespace fs = std::filesystem;

using testing_support::ChildProcess;
using testing_support::ChildSetup;
using testing_support::ReadAll;
using testing_support::ToolOutput;
using testing_support::WriteAll;

constexpr uid_t kNobody = 65534;
const std::string kText = "first line\r\nsecond line\r\n";

int Pages(const fs::path& pdf)
{
    const std::string info = ToolOutput("pdfinfo '" + pdf.string() + "'");
    const size_t at = info.find("\nPages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 7));
}

ino_t Inode(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool IsLink(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A folder with the program and a text to print, reachable by the other user, whom it
// belongs to for the runs as that user.
class Destination : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        // The program runs from a copy here, its PDF printer module beside it: the build
        // folder may lie where the other user cannot reach it.
        ASSERT_TRUE(fs::copy_file(FOLIOS_BINARY, dir.path / "folios"));
        ASSERT_TRUE(fs::create_directory(dir.path / "zdos-utilities"));
        ASSERT_TRUE(fs::copy_file(PDF_MODULE, dir.path / "zdos-utilities" / "pdf_printer.so"));
        WriteAll(dir.path / "A.TXT", kText);
    }

    bool AsOther() const { return GetParam() && ::geteuid() == 0; }

    // Hands everything made so far in the folder to the user the program runs as.
    void GiveAway() const
    {
        if (!AsOther())
            return;
        ::lchown(dir.path.c_str(), kNobody, kNobody);
        for (const auto& entry : fs::directory_iterator(dir.path))
            ::lchown(entry.path().c_str(), kNobody, kNobody);
    }

    // Prints A.TXT with the printer at `printer`; the exit status, standard error in `err`.
    // `enter` comes before the command (a way into another mount namespace).
    int Print(const fs::path& printer, std::string& err, const std::vector<std::string>& enter = {}) const
    {
        ChildSetup setup;
        setup.argv = enter;
        if (AsOther())
            setup.argv.insert(setup.argv.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        setup.argv.push_back((dir.path / "folios").string());
        setup.argv.push_back("A.TXT");
        setup.env = {"ZDOS_C=" + dir.path.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=" + printer.string()};
        setup.cwd = dir.path.string();
        ChildProcess run(setup);
        const int status = run.Wait();
        err = run.err;
        return status;
    }

    testing_support::TempFolder dir{"folios-pdf-destination", 0755};
};

TEST_P(Destination, ADeviceOrFifoBehindALinkGetsTheDocumentAndStaysWhatItWas)
{
    const fs::path fifo = dir.path / "fifo", fifoLink = dir.path / "fifo.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    fs::create_symlink("fifo", fifoLink);
    fs::create_symlink("/dev/null", dir.path / "null.pdf");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((dir.path / "mynull").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        fs::create_symlink("mynull", dir.path / "out.pdf");
    }
    GiveAway();
    std::string err;
    for (const char* name : {"null.pdf", "out.pdf"}) {
        if (!root && std::string(name) == "out.pdf")
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(Print(dir.path / name, err), 0);
        EXPECT_EQ(err, "");
        EXPECT_TRUE(IsLink(dir.path / name));
    }
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    if (root) {
        ASSERT_EQ(::stat((dir.path / "mynull").c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
    }

    // The FIFO's reader gets the whole document; the printer waits for it to open.
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
    });
    const int status = Print(fifoLink, err);
    EXPECT_EQ(err, "");
    // A reader still waiting for a writer (the run never opened the FIFO) is let go: a
    // writer comes and goes, and its read finds the end.
    const int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0)
        ::close(release);
    reader.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(received.substr(0, 5), "%PDF-");
    WriteAll(dir.path / "received", received);
    EXPECT_EQ(Pages(dir.path / "received"), 1);
}

// A folder, a socket (directly or through a link) and a block device are never written:
// the first two get the text printer's own line, a block device one of its own.
TEST_P(Destination, AFolderASocketOrABlockDeviceIsRefusedWithItsLine)
{
    const fs::path folder = dir.Sub("folder.pdf");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir.path / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("socket", dir.path / "socket.pdf");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((dir.path / "disk").c_str(), S_IFBLK | 0600, ::makedev(7, 0)), 0);
        fs::create_symlink("disk", dir.path / "disk.pdf");
    }
    GiveAway();
    struct Case { const char* name; const char* reason; };
    const Case cases[] = {
        {"folder.pdf", "cannot open: Is a directory"},
        {"socket.pdf", "cannot open: No such device or address"},
        {"disk.pdf", "cannot open: a block device takes no PDF document"},
    };
    for (const auto& c : cases) {
        if (!root && std::string(c.name) == "disk.pdf")
            continue;
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_EQ(Print(dir.path / c.name, err), 1);
        const std::string line = "folios: printer \"" + (dir.path / c.name).string() + "\": " + c.reason + "; ";
        EXPECT_EQ(err.substr(0, line.size()), line);
        EXPECT_NE(err.find(" bytes not delivered\n"), std::string::npos) << err;
    }
    struct stat info {};
    EXPECT_TRUE(::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    EXPECT_TRUE(::stat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode));
    if (root) {
        EXPECT_TRUE(::stat((dir.path / "disk").c_str(), &info) == 0 && S_ISBLK(info.st_mode));
    }
    ::close(sock);
    EXPECT_EQ(ToolOutput("ls -A '" + folder.string() + "'"), "");
}

TEST_P(Destination, ALinkToAFileWritesThatFileAndADanglingLinkMakesItsTarget)
{
    const fs::path real = dir.path / "real.pdf", other = dir.path / "other-name.pdf";
    WriteAll(real, "old document, longer than nothing");
    fs::create_hard_link(real, other);
    fs::create_symlink("real.pdf", dir.path / "link.pdf");
    fs::create_symlink("made.pdf", dir.path / "dangling.pdf");
    GiveAway();
    const ino_t inode = Inode(real);
    std::string err;
    EXPECT_EQ(Print(dir.path / "link.pdf", err), 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(IsLink(dir.path / "link.pdf"));
    EXPECT_EQ(Inode(real), inode);
    EXPECT_EQ(Pages(real), 1);
    EXPECT_EQ(ReadAll(other), ReadAll(real));
    EXPECT_NE(ToolOutput("pdftotext '" + real.string() + "' -").find("first line"), std::string::npos);

    EXPECT_EQ(Print(dir.path / "dangling.pdf", err), 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(IsLink(dir.path / "dangling.pdf"));
    EXPECT_EQ(Pages(dir.path / "made.pdf"), 1);
}

TEST_P(Destination, AWriteProtectedDocumentIsRefusedAsTheTextPrinterRefusesIt)
{
    for (const char* name : {"prot.pdf", "prot.txt"}) {
        WriteAll(dir.path / name, "old");
        ASSERT_EQ(::chmod((dir.path / name).c_str(), 0444), 0);
    }
    GiveAway();
    std::string pdfErr, textErr;
    const int pdfStatus = Print(dir.path / "prot.pdf", pdfErr);
    const int textStatus = Print(dir.path / "prot.txt", textErr);
    struct stat info {};
    ASSERT_EQ(::stat((dir.path / "prot.pdf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    if (::geteuid() == 0 && !AsOther()) {
        // Root may write it: the text printer appends, the document replaces it.
        EXPECT_EQ(pdfStatus, 0);
        EXPECT_EQ(pdfErr, "");
        EXPECT_EQ(Pages(dir.path / "prot.pdf"), 1);
        EXPECT_EQ(textStatus, 0);
        return;
    }
    EXPECT_EQ(pdfStatus, 1);
    EXPECT_EQ(textStatus, 1);
    const std::string pdfPath = (dir.path / "prot.pdf").string(), textPath = (dir.path / "prot.txt").string();
    EXPECT_EQ(pdfErr.substr(0, pdfErr.find("; ")), "folios: printer \"" + pdfPath + "\": cannot open: Permission denied");
    // The same line, the same count of bytes not delivered.
    EXPECT_EQ(pdfErr.substr(0, pdfErr.find(pdfPath)) + pdfErr.substr(pdfErr.find(pdfPath) + pdfPath.size()),
              textErr.substr(0, textErr.find(textPath)) + textErr.substr(textErr.find(textPath) + textPath.size()));
    EXPECT_EQ(ReadAll(dir.path / "prot.pdf"), "old");
}

// A file this user may write in a folder it may not write: written in place, as the
// text printer would write it (a run as root may write the folder: the file is replaced).
TEST_P(Destination, AWritableFileInAFolderThatIsNotIsWrittenInPlace)
{
    GiveAway();
    const fs::path locked = dir.Sub("locked"), doc = locked / "doc.pdf";
    WriteAll(doc, "old document");
    if (AsOther()) {
        ASSERT_EQ(::chown(doc.c_str(), kNobody, kNobody), 0);
    }
    const ino_t inode = Inode(doc);
    std::string err;
    EXPECT_EQ(Print(doc, err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Pages(doc), 1);
    if (AsOther()) {
        EXPECT_EQ(Inode(doc), inode);
    }
    EXPECT_EQ(ToolOutput("ls -A '" + locked.string() + "'"), "doc.pdf\n");
}

TEST_P(Destination, ANameOfAnyLengthTheFileSystemTakesWorksAndLeavesNothingElse)
{
    GiveAway();
    const std::string name = std::string(247, 'n') + ".pdf";
    ASSERT_EQ(name.size(), 251u);
    std::string err;
    EXPECT_EQ(Print(dir.path / name, err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Pages(dir.path / name), 1);
    // Printed again over the first, with nothing but the program, the text and the document left.
    EXPECT_EQ(Print(dir.path / name, err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path.string() + "'"), "A.TXT\nfolios\n" + name + "\nzdos-utilities\n");
}

// A small file system mounted at `mountPoint` in a mount namespace of its own, which a
// process sleeping in it holds: the test reaches its files through /proc/PID/root, a run
// enters it through nsenter, and it goes with its files when the holder is killed.
class PrivateFileSystem {
public:
    explicit PrivateFileSystem(const fs::path& mountPoint) : mountPoint(mountPoint), holder(Holder(mountPoint)) {}

    bool Mounted() { return holder.AwaitOutput("mounted\n"); }
    const std::string& Error() const { return holder.err; }
    // Where a path under the mount point is seen from outside the namespace.
    fs::path Seen(const fs::path& inside) const
    {
        return "/proc/" + std::to_string(holder.pid) + "/root" + inside.string();
    }
    std::vector<std::string> Enter() const
    {
        return {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(holder.pid) + "/ns/mnt", "--"};
    }

    // Fills the file system to its last block with the file `name`.
    bool Fill(const char* name) const
    {
        const int fd = ::open(Seen(mountPoint / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        ssize_t n = 0;
        while (fd >= 0 && (n = ::write(fd, block.data(), block.size())) > 0) {
        }
        const bool full = n < 0 && errno == ENOSPC;
        if (fd >= 0)
            ::close(fd);
        return full;
    }

private:
    static ChildSetup Holder(const fs::path& mountPoint)
    {
        ChildSetup setup;
        setup.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                      "mount -t tmpfs -o size=256k,mode=0755 zdos-full \"$0\" && echo mounted && exec sleep 3600",
                      mountPoint.string()};
        return setup;
    }

    fs::path mountPoint;
    ChildProcess holder;
};

// On a disk filled to its last block, a document written through a link or in place
// (a file this user may write in a folder it may not: only as the other user, root may
// write every folder) that needs more blocks than the old file holds is refused before
// the old file is touched, with its line; one that fits in the old file's blocks is
// written into them.
TEST_P(Destination, ADocumentThatDoesNotFitAFullDiskLeavesTheOldOneByteForByte)
{
    ASSERT_EQ(::geteuid(), 0u) << "the full disk is a file system mounted in a mount namespace, which needs root";
    const fs::path full = dir.Sub("full");
    fs::create_symlink("full/linked.pdf", dir.path / "link.pdf");
    GiveAway();
    PrivateFileSystem disk(full);
    ASSERT_TRUE(disk.Mounted()) << disk.Error();
    ASSERT_TRUE(fs::create_directory(disk.Seen(full / "locked")));
    struct Case {
        const char* name;
        fs::path printer;  // the name FOLIOS is given
        fs::path file;     // the file it writes
        size_t oldSize;
        bool fits;
    };
    const Case cases[] = {
        {"through a link, larger than the old one", dir.path / "link.pdf", full / "linked.pdf", 3000, false},
        {"through a link, within the old one's room", dir.path / "link.pdf", full / "linked.pdf", 65536, true},
        {"in place, larger than the old one", full / "locked/doc.pdf", full / "locked/doc.pdf", 3000, false},
        {"in place, within the old one's room", full / "locked/doc.pdf", full / "locked/doc.pdf", 65536, true},
    };
    for (const auto& c : cases) {
        if (!AsOther() && c.printer == c.file)
            continue;
        SCOPED_TRACE(c.name);
        std::string old = "%PDF-1.4 an old document\n";
        old.resize(c.oldSize, 'o');
        const fs::path seen = disk.Seen(c.file);
        WriteAll(seen, old);
        ASSERT_EQ(::lchown(seen.c_str(), AsOther() ? kNobody : 0, AsOther() ? kNobody : 0), 0);
        const ino_t inode = Inode(seen);
        ASSERT_TRUE(disk.Fill("fill"));
        std::string err;
        const int status = Print(c.printer, err, disk.Enter());
        EXPECT_EQ(Inode(seen), inode);
        if (c.fits) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "");
            EXPECT_EQ(Pages(seen), 1);
        } else {
            EXPECT_EQ(status, 1);
            const std::string line = "folios: printer \"" + c.printer.string() +
                                     "\": cannot reserve room for the document: No space left on device; "
                                     "the old document stays; ";
            EXPECT_EQ(err.substr(0, line.size()), line) << err;
            EXPECT_TRUE(err.ends_with(" bytes not delivered\n")) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_TRUE(ReadAll(seen) == old);
        }
        fs::remove(disk.Seen(full / "fill"));
        fs::remove(seen);
    }
    // Nothing left beside the documents, on the full disk or beside the link.
    EXPECT_EQ(ToolOutput("ls -A '" + disk.Seen(full).string() + "' '" + disk.Seen(full / "locked").string() + "'"),
              disk.Seen(full).string() + ":\nlocked\n\n" + disk.Seen(full / "locked").string() + ":\n");
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path.string() + "'"), "A.TXT\nfolios\nfull\nlink.pdf\nzdos-utilities\n");
}

INSTANTIATE_TEST_SUITE_P(Users, Destination, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OtherUser" : "Self"; });

// Waits until the process draws the document: beside the store (a file of the folder
// without a name) it has a second one that is no longer empty.
bool AwaitDrawing(pid_t pid, const fs::path& folder, int seconds = 60)
{
    const std::string prefix = folder.string() + "/";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        int written = 0;
        if (DIR* list = ::opendir(fds.c_str())) {
            while (const dirent* entry = ::readdir(list)) {
                char target[4096];
                const std::string link = fds + "/" + entry->d_name;
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                struct stat info {};
                if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0 &&
                    std::string(target, static_cast<size_t>(n)).find("(deleted)") != std::string::npos &&
                    ::stat(link.c_str(), &info) == 0 && info.st_size > 0)
                    ++written;
            }
            ::closedir(list);
        }
        if (written >= 2)
            return true;
        ::poll(nullptr, 0, 5);
    }
    return false;
}

class LongPrintout : public testing::TestWithParam<int> {};

TEST_P(LongPrintout, TheFirstSignalKeepsThePagesAndTheSecondEndsTheDrawingAtOnce)
{
    const int signal = GetParam();
    testing_support::TempFolder dir("folios-pdf-signals");
    ASSERT_FALSE(dir.path.empty());
    // 1.5 million lines: A.TXT is all printed once B.TXT is announced.
    for (const auto& [name, lines] : {std::pair{"A.TXT", 1000000}, std::pair{"B.TXT", 500000}}) {
        std::string text;
        for (int i = 1; i <= lines; ++i)
            text += "line " + std::to_string(i) + " of a long printout\r\n";
        WriteAll(dir.path / name, text);
    }
    const fs::path pdf = dir.path / "out.pdf";
    ChildSetup setup;
    setup.argv = {FOLIOS_BINARY, "?.TXT"};
    setup.env = {"ZDOS_C=" + dir.path.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=" + pdf.string()};
    setup.cwd = dir.path.string();
    ChildProcess run(setup);
    ASSERT_TRUE(run.AwaitOutput("B.TXT"));
    ::kill(run.pid, signal);
    ASSERT_TRUE(run.AwaitError("printed so far; Ctrl-C again to stop\n")) << run.err;
    ASSERT_TRUE(AwaitDrawing(run.pid, dir.path));
    const auto second = std::chrono::steady_clock::now();
    ::kill(run.pid, signal);
    const int status = run.Wait();
    const auto took = std::chrono::steady_clock::now() - second;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(status, signal == SIGINT ? 130 : 128 + signal);

    // folios: interrupted (or terminated), then the pages to draw, then the pages drawn.
    const std::string& err = run.err;
    const std::string first = signal == SIGINT ? "folios: interrupted\n" : "folios: terminated\n";
    ASSERT_EQ(err.substr(0, first.size()), first) << err;
    long total = 0, drawn = 0, from = 0, to = 0;
    const std::string rest = err.substr(first.size());
    const std::string line = "folios: printer \"" + pdf.string() + "\": stopped after %ld pages; pages %ld to %ld not drawn\n";
    ASSERT_EQ(std::sscanf(rest.c_str(), ("folios: drawing %ld pages printed so far; Ctrl-C again to stop\n" + line).c_str(),
                          &total, &drawn, &from, &to),
              4)
        << err;
    EXPECT_GT(total, 17000);  // A.TXT alone
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, total);
    EXPECT_EQ(from, drawn + 1);
    EXPECT_EQ(to, total);
    EXPECT_EQ(Pages(pdf), drawn);
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path.string() + "'"), "A.TXT\nB.TXT\nout.pdf\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, LongPrintout, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) { return info.param == SIGINT ? "Sigint" : "Sigterm"; });

// A document bound for a FIFO waits for it past the run's first Ctrl-C (its "interrupted"
// line), says once that a second one ends the wait, and the second ends the run by
// SIGINT, naming the document's bytes not delivered: with no reader, and with a reader
// that opened the FIFO and takes nothing.
TEST(PdfFifo, AfterTheFirstCtrlCTheWaitSaysThatASecondOneEndsItAndTheSecondDoes)
{
    struct Case {
        const char* name;
        bool reader;
        const char* waiting;  // the line's wait
        const char* end;      // the printer's line at the end
    };
    const Case cases[] = {
        {"no reader", false, "waiting for a reader to open it", "no reader opened it"},
        {"a reader that takes nothing", true, "waiting for it to take the document",
         "the run ended before it took every byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder dir("folios-pdf-fifo");
        ASSERT_FALSE(dir.path.empty());
        WriteAll(dir.path / "A.TXT", kText);
        ChildSetup setup;
        setup.argv = {FOLIOS_BINARY, "A.TXT"};
        setup.cwd = dir.path.string();
        // The same document printed into a file: its length is what the FIFO misses.
        setup.env = {"ZDOS_C=" + dir.path.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=" + (dir.path / "same.pdf").string()};
        ASSERT_EQ(ChildProcess(setup).Wait(), 0);
        const uintmax_t document = fs::file_size(dir.path / "same.pdf");
        fs::remove(dir.path / "same.pdf");

        const fs::path fifo = dir.path / "out.pdf";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        int reader = -1;
        if (c.reader) {
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // A pipe of one page, which the document does not fit.
            ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
            ASSERT_GT(document, 4096u);
        }
        setup.env.back() = "ZDOS_PRN=" + fifo.string();
        ChildProcess run(setup);
        // The only poll of a run that prints into a PDF is the wait for its FIFO.
        ASSERT_TRUE(run.AwaitPoll()) << run.err;
        ::kill(run.pid, SIGINT);
        const std::string printer = "folios: printer \"" + fifo.string() + "\": ";
        const std::string wait = printer + c.waiting + "; Ctrl-C again to stop\n";
        ASSERT_TRUE(run.AwaitError(wait)) << run.err;
        ::kill(run.pid, SIGINT);
        EXPECT_EQ(run.Wait(), 128 + SIGINT);
        EXPECT_EQ(run.err, "folios: interrupted\n" + wait + printer + c.end + "; " + std::to_string(document) +
                               " bytes not delivered\n");
        if (reader >= 0) {
            char start[5] = {};
            EXPECT_EQ(::read(reader, start, sizeof start), 5);
            EXPECT_EQ(std::string(start, 5), "%PDF-");
            ::close(reader);
        }
        struct stat info {};
        EXPECT_TRUE(::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
        EXPECT_EQ(ToolOutput("ls -A '" + dir.path.string() + "'"), "A.TXT\nout.pdf\n");
    }
}

}  // namespace
