// The built folios binary printing into a PDF whose name is taken as the text printer
// takes it, as root and as another user: a link to a character device or a FIFO gets
// the document's bytes and stays what it was, a link to a file writes that file (same
// inode), a dangling link makes its target, a write-protected document is refused as the
// text printer refuses it, a name of 251 bytes works. And a long printout ended by two
// signals: the first says how many pages are still drawn, the second ends the drawing at
// once with a complete document of the sheets drawn.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
        // The program runs from a copy here: the build folder may lie where the other
        // user cannot reach it.
        ASSERT_TRUE(fs::copy_file(FOLIOS_BINARY, dir.path / "folios"));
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
    int Print(const fs::path& printer, std::string& err) const
    {
        ChildSetup setup;
        if (AsOther())
            setup.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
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
    EXPECT_EQ(ToolOutput("ls -A '" + dir.path.string() + "'"), "A.TXT\nfolios\n" + name + "\n");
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

}  // namespace
