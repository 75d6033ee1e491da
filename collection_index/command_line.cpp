// Parses zdos-index's command line (command_line.h) with getopt_long, options anywhere
// among the arguments, "--" ending them.
#include "collection_index/command_line.h"

#include <getopt.h>

#include <array>
#include <charconv>

#include "platform/host/settings_usage.h"

namespace collection_index {

const std::string_view kUsage =
    "Usage: zdos-index [OPTION]... scan DB PATH...\n"
    "  or:  zdos-index [OPTION]... find DB PATTERN\n"
    "  or:  zdos-index duplicates DB | disks DB | export DB --csv|--json\n"
    "  or:  zdos-index merge DB OTHER...\n"
    "Catalogues every disk of collections of disk images, archives and CD-ROM images\n"
    "(every file in every folder of each) into the SQLite database DB.\n"
    "\n"
    "Commands:\n"
    "  scan        walk PATH... (folders recursively) and catalogue what changed\n"
    "  find        the files whose 8.3 name matches PATTERN (* and ?)\n"
    "  duplicates  files and whole disks held more than once, largest first\n"
    "  disks       every disk with its format, label, sizes and any reason\n"
    "  export      every file, one row each\n"
    "  merge       add the catalogues OTHER... (made on other machines)\n"
    "\n"
    "Options:\n"
    "  -j, --jobs=N        scan with N workers (default: the cores)\n"
    "      --no-hash       scan entries only: no content read, no hashes\n"
    "      --follow        follow symbolic links below the given paths\n"
    "  -v, --verbose       name each host file once its rows are committed\n"
    "  -r, --regex         PATTERN is a POSIX extended regex on NAME.EXT (any case)\n"
    "      --min-size=N    files of at least N bytes (suffix K, M, G: 1024s)\n"
    "      --max-size=N    files of at most N bytes\n"
    "      --after=DATE    files dated DATE (YYYY-MM-DD) or later\n"
    "      --before=DATE   files dated DATE or earlier\n"
    "      --csv           export as CSV (RFC 4180, with a header row)\n"
    "      --json          export as JSON lines, one object a file\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0    done\n"
    "  1    some disk, file or folder could not be read, or the database failed\n"
    "  2    a usage error\n"
    "\n"
    "Example: zdos-index scan ~/disks.db ~/floppies && zdos-index find ~/disks.db '*.BAS'\n";

std::string VersionText()
{
    return std::string("zdos-index") + std::string(platform::host::usage::kPackage) + ZDOS_VERSION + "\n" +
           std::string(platform::host::usage::kCopyright) + std::string(platform::host::usage::kLicence);
}

std::optional<int64_t> ParseSize(std::string_view text)
{
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || value < 0)
        return std::nullopt;
    const std::string_view rest(end, static_cast<size_t>(text.data() + text.size() - end));
    int shift = 0;
    if (rest == "K" || rest == "k")
        shift = 10;
    else if (rest == "M")
        shift = 20;
    else if (rest == "G")
        shift = 30;
    else if (!rest.empty())
        return std::nullopt;
    if (value > (INT64_MAX >> shift))
        return std::nullopt;
    return value << shift;
}

bool IsDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

namespace {

enum Option : int { NoHash = 256, Follow, MinSize, MaxSize, After, Before, Csv, Json };

constexpr std::array<option, 14> kOptions = {{
    {"jobs", required_argument, nullptr, 'j'},
    {"no-hash", no_argument, nullptr, NoHash},
    {"follow", no_argument, nullptr, Follow},
    {"verbose", no_argument, nullptr, 'v'},
    {"regex", no_argument, nullptr, 'r'},
    {"min-size", required_argument, nullptr, MinSize},
    {"max-size", required_argument, nullptr, MaxSize},
    {"after", required_argument, nullptr, After},
    {"before", required_argument, nullptr, Before},
    {"csv", no_argument, nullptr, Csv},
    {"json", no_argument, nullptr, Json},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

ParsedLine Error(std::string text)
{
    return {std::nullopt, std::move(text)};
}

std::optional<Command> CommandNamed(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, Command>, 6> kCommands = {{
        {"scan", Command::Scan},
        {"find", Command::Find},
        {"duplicates", Command::Duplicates},
        {"disks", Command::Disks},
        {"export", Command::Export},
        {"merge", Command::Merge},
    }};
    for (const auto& [text, command] : kCommands)
        if (text == name)
            return command;
    return std::nullopt;
}

}  // namespace

ParsedLine ParseCommandLine(int argc, char** argv, unsigned cores)
{
    CommandLine line;
    line.scan.jobs = cores;
    int forms = 0;
    bool help = false, version = false;
    ::optind = 0;  // a fresh scan of argv (GNU getopt's full reset)
    ::opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":j:vrhV", kOptions.data(), nullptr)) != -1;) {
        const std::string_view arg = ::optarg != nullptr ? ::optarg : "";
        switch (c) {
        case 'j': {
            const auto n = ParseSize(arg);
            if (!n || *n < 1 || *n > 256 || arg.find_first_not_of("0123456789") != std::string_view::npos)
                return Error("invalid number of jobs: '" + std::string(arg) + "'");
            line.scan.jobs = static_cast<unsigned>(*n);
            break;
        }
        case NoHash: line.scan.hashes = false; break;
        case Follow: line.scan.follow = true; break;
        case 'v': line.scan.verbose = true; break;
        case 'r': line.find.regex = true; break;
        case MinSize:
        case MaxSize: {
            const auto n = ParseSize(arg);
            if (!n)
                return Error("invalid size: '" + std::string(arg) + "'");
            (c == MinSize ? line.find.minSize : line.find.maxSize) = *n;
            break;
        }
        case After:
        case Before:
            if (!IsDate(arg))
                return Error("invalid date (YYYY-MM-DD): '" + std::string(arg) + "'");
            (c == After ? line.find.after : line.find.before) = std::string(arg);
            break;
        case Csv: line.form = ExportForm::Csv; ++forms; break;
        case Json: line.form = ExportForm::Json; ++forms; break;
        case 'h': help = true; break;
        case 'V': version = true; break;
        case ':': return Error(std::string("option requires an argument: ") + argv[::optind - 1]);
        default: return Error(std::string("unrecognized option '") + argv[::optind - 1] + "'");
        }
    }
    if (help || version) {
        line.command = help ? Command::Help : Command::Version;
        return {line, {}};
    }
    std::vector<std::string> rest(argv + ::optind, argv + argc);
    if (rest.empty())
        return Error("missing command");
    const auto command = CommandNamed(rest[0]);
    if (!command)
        return Error("unknown command '" + rest[0] + "'");
    line.command = *command;
    if (rest.size() < 2)
        return Error("missing database after '" + rest[0] + "'");
    line.database = rest[1];
    line.arguments.assign(rest.begin() + 2, rest.end());
    const size_t n = line.arguments.size();
    switch (line.command) {
    case Command::Scan:
    case Command::Merge:
        if (n == 0)
            return Error(std::string(line.command == Command::Scan ? "scan needs a PATH" : "merge needs a catalogue"));
        break;
    case Command::Find:
        if (n != 1)
            return Error("find takes one PATTERN");
        line.find.pattern = line.arguments[0];
        break;
    case Command::Export:
        if (forms != 1)
            return Error("export takes one of --csv and --json");
        [[fallthrough]];
    default:
        if (n != 0)
            return Error("extra argument '" + line.arguments[0] + "'");
    }
    line.scan.paths = line.arguments;
    return {line, {}};
}

}  // namespace collection_index
