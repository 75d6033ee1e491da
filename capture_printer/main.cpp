// zdos-print: printer captures drawn as a PDF document by the PDF printer. Reads the
// environment's settings (ZDOS_PRINTER, ZDOS_PAPER, ZDOS_CPI, ZDOS_LPI, ZDOS_CODEPAGE)
// and says their mistakes, then the command line over them, and runs the print.
#include <cstdlib>
#include <string>

#include "capture_printer/capture_options.h"
#include "capture_printer/capture_run.h"
#include "platform/host/host_settings.h"
#include "platform/host/names/code_page.h"
#include "platform/host/printer/leak_checker.h"
#include "platform/host/printer/pdf_printer.h"
#include "platform/host/run/host_run.h"
#include "platform/host/settings_usage.h"

int main(int argc, char** argv)
{
    using namespace platform::host;
    constexpr const char* kProgram = "zdos-print";
    SetupMistakes mistakes;
    PdfSettings pdf = PdfSettingsFromEnvironment(mistakes);
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0')
        pdf.temporaryFolder = tmp;
    int codePage = kDefaultCodePage;
    if (const char* page = std::getenv("ZDOS_CODEPAGE"); page != nullptr && page[0] != '\0') {
        codePage = CodePageNumber(page);
        if (codePage == 0) {
            codePage = kDefaultCodePage;
            WriteErrorLine(2, kProgram, {"ZDOS_CODEPAGE=\"", Shortenable(page),
                                         "\" is not a code page of this machine (437 or 850); 437 is taken"});
        }
    }
    ReportPdfSettings(kProgram, 2, mistakes);
    capture_printer::CaptureOptions options = capture_printer::ReadCaptureOptions(argc, argv, pdf, codePage);
    switch (options.asked) {
    case capture_printer::Asked::Help:
        return DrainBuffer(1, capture_printer::kUsage).end == DrainEnd::Done ? 0 : 1;
    case capture_printer::Asked::Version: {
        std::string text = std::string(kProgram) + std::string(usage::kPackage) + ZDOS_VERSION "\n";
        text.append(usage::kCopyright).append(usage::kLicence);
        return DrainBuffer(1, text).end == DrainEnd::Done ? 0 : 1;
    }
    case capture_printer::Asked::Wrong:
        if (!options.wrong.empty())
            WriteErrorLine(2, kProgram, {options.wrong});
        (void)DrainBuffer(2, capture_printer::kTryHelp);
        return 2;
    case capture_printer::Asked::Print: break;
    }
    PaperRefusals refused;
    TakeSystemPaper(options.pdf, refused);
    if (!refused.setting.empty() && !options.paperOption.empty()) {
        WriteErrorLine(2, kProgram, {"--paper=", Shortenable(refused.setting), ": not a paper libpaper knows"});
        (void)DrainBuffer(2, capture_printer::kTryHelp);
        return 2;
    }
    if (!refused.setting.empty())
        WriteErrorLine(2, kProgram, {"ZDOS_PAPER=\"", Shortenable(refused.setting),
                                     "\" is not a paper libpaper knows nor a size WIDTHxHEIGHTmm; the system's paper is taken"});
    if (!refused.system.empty())
        WriteErrorLine(2, kProgram, {"the system's paper \"", Shortenable(refused.system),
                                     "\" (PAPERSIZE, /etc/papersize) is not one the PDF printer can use; a4 is taken"});
    return capture_printer::PrintCaptures(options);
}
