// The built folios binary and the PDF printer's module: a run printing into a file loads
// neither the module nor cairo, fontconfig, FreeType or libpaper (the dynamic loader's
// own account, LD_DEBUG=libs), a run printing into a PDF loads them all, and a module
// that cannot be loaded is a printer that cannot be opened, with its one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using testing_support::ChildProcess;
using testing_support::ChildSetup;
using testing_support::WriteAll;

constexpr const char* kPdfLibraries[] = {"pdf_printer.so", "libcairo", "libfontconfig", "libfreetype", "libpaper"};

struct Outcome {
    int status = -1;
    std::string err;
};

Outcome Print(const fs::path& program, const fs::path& dir, const std::string& printer, bool traceLoads)
{
    ChildSetup setup;
    setup.argv = {program.string(), "A.TXT"};
    setup.env = {"ZDOS_C=" + dir.string(), "ZDOS_CURRENT=C", "ZDOS_PRN=" + printer, "ZDOS_PAPER=a4"};
    if (traceLoads)
        setup.env.push_back("LD_DEBUG=libs");
    setup.cwd = dir.string();
    ChildProcess run(setup);
    Outcome result;
    result.status = run.Wait();
    result.err = run.err;
    return result;
}

// The libraries the loader opened, by its "calling init:" lines.
bool Loaded(const std::string& trace, const std::string& library)
{
    for (size_t at = trace.find("calling init: "); at != std::string::npos; at = trace.find("calling init: ", at + 1)) {
        const size_t end = trace.find('\n', at);
        if (trace.substr(at, end - at).find(library) != std::string::npos)
            return true;
    }
    return false;
}

TEST(FoliosPdfModule, OnlyAPdfPrinterLoadsTheModuleAndItsLibraries)
{
    testing_support::TempFolder dir{"folios-pdf-module"};
    ASSERT_FALSE(dir.path.empty());
    WriteAll(dir.path / "A.TXT", "a line\r\n");

    const Outcome file = Print(FOLIOS_BINARY, dir.path, (dir.path / "PRN.TXT").string(), true);
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_TRUE(Loaded(file.err, "libc.so")) << file.err;
    for (const char* library : kPdfLibraries)
        EXPECT_FALSE(Loaded(file.err, library)) << library << " in\n" << file.err;

    const Outcome pdf = Print(FOLIOS_BINARY, dir.path, (dir.path / "out.pdf").string(), true);
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    for (const char* library : kPdfLibraries)
        EXPECT_TRUE(Loaded(pdf.err, library)) << library << " not in\n" << pdf.err;
    EXPECT_TRUE(fs::file_size(dir.path / "out.pdf") > 0);
}

// The module beside a copy of the program: one that does not load (an empty file, as a
// module whose cairo is missing) is not passed over for another; a text printer works.
TEST(FoliosPdfModule, AModuleThatCannotBeLoadedIsAPrinterThatCannotBeOpened)
{
    testing_support::TempFolder dir{"folios-pdf-module"};
    ASSERT_FALSE(dir.path.empty());
    WriteAll(dir.path / "A.TXT", "a line\r\n");
    ASSERT_TRUE(fs::copy_file(FOLIOS_BINARY, dir.path / "folios"));
    ASSERT_TRUE(fs::create_directory(dir.path / "zdos-utilities"));
    WriteAll(dir.path / "zdos-utilities" / "pdf_printer.so", "");

    const Outcome pdf = Print(dir.path / "folios", dir.path, "out.pdf", false);
    EXPECT_EQ(pdf.status, 1);
    const std::string line = "folios: printer \"out.pdf\": cannot open; the PDF printer could not be loaded (" +
                             (dir.path / "zdos-utilities" / "pdf_printer.so").string();
    EXPECT_EQ(pdf.err.substr(0, line.size()), line) << pdf.err;
    EXPECT_TRUE(pdf.err.ends_with("); 87 bytes not delivered\n")) << pdf.err;
    EXPECT_EQ(std::count(pdf.err.begin(), pdf.err.end(), '\n'), 1) << pdf.err;
    EXPECT_FALSE(fs::exists(dir.path / "out.pdf"));

    const Outcome file = Print(dir.path / "folios", dir.path, "PRN.TXT", false);
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.err, "");
    EXPECT_TRUE(fs::file_size(dir.path / "PRN.TXT") > 0);
}

}  // namespace
