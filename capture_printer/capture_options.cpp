// The command line of capture_options.h: getopt_long over the options, each value
// checked as the ZDOS_* setting of the same name is.
#include "capture_printer/capture_options.h"

#include <getopt.h>
#include <strings.h>

#include <charconv>
#include <string_view>

namespace capture_printer {
namespace {

enum Option : int { kPaper = 256, kCodePage, kPrinter, kCpi, kLpi, kHelp, kVersion };

constexpr option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},  {"paper", required_argument, nullptr, kPaper},
    {"codepage", required_argument, nullptr, kCodePage}, {"printer", required_argument, nullptr, kPrinter},
    {"cpi", required_argument, nullptr, kCpi},    {"lpi", required_argument, nullptr, kLpi},
    {"help", no_argument, nullptr, kHelp},        {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

bool Pitch(std::string_view text, double low, double high, double& pitch)
{
    double value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high))
        return false;
    pitch = value;
    return true;
}

// Takes one option's value; false with the line that says why not.
bool Take(int option, const char* value, CaptureOptions& options)
{
    using namespace platform::host;
    const std::string_view text = value != nullptr ? value : "";
    switch (option) {
    case 'o':
        options.output = text;
        if (!text.empty())
            return true;
        options.wrong = "-o: the document's name is empty";
        return false;
    case kPaper:
        options.paperOption = text;
        if (TakePaperSetting(text, options.pdf))
            return true;
        options.wrong = "--paper=" + std::string(text) + ": not a size WIDTHxHEIGHTmm of 50.8 to 5080 mm a side";
        return false;
    case kCodePage:
        if (text == "437" || text == "850") {
            options.codePage = text == "437" ? 437 : 850;
            return true;
        }
        options.wrong = "--codepage=" + std::string(text) + ": not 437 or 850";
        return false;
    case kPrinter:
        if (::strcasecmp(value, "escp") == 0 || ::strcasecmp(value, "plain") == 0) {
            options.pdf.printer = ::strcasecmp(value, "escp") == 0 ? PrinterKind::Escp : PrinterKind::Plain;
            return true;
        }
        options.wrong = "--printer=" + std::string(text) + ": not escp or plain";
        return false;
    case kCpi:
        if (Pitch(text, kMinCpi, kMaxCpi, options.pdf.cpi))
            return true;
        options.wrong = "--cpi=" + std::string(text) + ": not a pitch of 4 to 40 characters per inch";
        return false;
    case kLpi:
        if (Pitch(text, kMinLpi, kMaxLpi, options.pdf.lpi))
            return true;
        options.wrong = "--lpi=" + std::string(text) + ": not a pitch of 2 to 24 lines per inch";
        return false;
    default: return false;
    }
}

}  // namespace

CaptureOptions ReadCaptureOptions(int argc, char** argv, const platform::host::PdfSettings& pdf, int codePage)
{
    CaptureOptions options;
    options.pdf = pdf;
    options.codePage = codePage;
    // getopt's lines would name the program by its path: they are made here, in the
    // words getopt uses, under the program's name.
    opterr = 0;
    optind = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, ":o:", kOptions, nullptr);
        if (option == -1)
            break;
        if (option == kHelp || option == kVersion) {
            options.asked = option == kHelp ? Asked::Help : Asked::Version;
            return options;
        }
        if (option == '?' || option == ':') {
            const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            const std::string letter(1, static_cast<char>(optopt));
            if (option == '?')
                options.wrong = optopt != 0 ? "invalid option -- '" + letter + "'" : "unrecognized option '" + given + "'";
            else
                options.wrong = optopt < 256 ? "option requires an argument -- '" + letter + "'"
                                             : "option '" + given + "' requires an argument";
            options.asked = Asked::Wrong;
            return options;
        }
        if (!Take(option, optarg, options)) {
            options.asked = Asked::Wrong;
            return options;
        }
    }
    for (int i = optind; i < argc; ++i)
        options.captures.emplace_back(argv[i]);
    if (options.output.empty()) {
        options.asked = Asked::Wrong;
        options.wrong = "no document to write: give -o FILE.pdf";
    }
    return options;
}

}  // namespace capture_printer
