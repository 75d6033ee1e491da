// Measures both programs against the host's own tools on the same input in the same run,
// and prints the figures as Markdown tables: FOLIOS on five generated 40 MB texts
// (bench_texts.h) beside `pr -n -l 60 -w 96`, `expand`, the naive one-pass loop
// (naive_pager.cpp) and `cat`, each into a file (medians), and its peak memory at 4, 40
// and 400 MB; FOLIOS printing into a PDF beside paps, pages per second and the peak
// memory of a 4 MB and a 40 MB printout; ARKIV's capture, sorts and listing of 1,981
// entries, its whole run beside `ls -l` of the same directory into a file, and its start
// (`arkiv --version`) beside /bin/true; the peak
// memory of every program run (through child_peak). Started by bench/run.sh; not in CI.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_texts.h"
#include "disk_cataloguer/catalog_session.h"
#include "disk_cataloguer/disk_capture.h"
#include "disk_cataloguer/listing_file.h"
#include "disk_cataloguer/record_sort.h"
#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepeats = 5;
// Rounds of the print measurements: on a shared machine the best of more runs is needed
// before the ratios settle.
constexpr int kPrintRounds = 9;

struct ChildRun {
    double seconds = 0;  // the best of the repeats
    long peakKb = 0;     // ru_maxrss of the child
    bool ok = true;
};

// Starts `command` through child_peak (built beside the programs) with standard input
// from `in`, standard output to `out` and the given extra environment, and waits for it;
// the best time of kRepeats runs, and the peak memory child_peak reports.
ChildRun Measure(const std::vector<std::string>& command, const std::string& out, const std::vector<std::string>& env,
                 int repeats = kRepeats, const std::string& in = "/dev/null")
{
    const std::string peakFile = (fs::temp_directory_path() / ("zdos-peak-" + std::to_string(::getpid()))).string();
    std::vector<std::string> argv = {(fs::path(FOLIOS_BINARY).parent_path() / "child_peak").string()};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<std::string> envCopy;
    for (char** e = environ; *e; ++e)
        envCopy.emplace_back(*e);
    envCopy.insert(envCopy.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    ChildRun best{1e30, 0, true};
    for (int i = 0; i < repeats; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, peakFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto start = Clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return {0, 0, false};
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best.ok = best.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        best.seconds = std::min(best.seconds, seconds);
        std::ifstream peak(peakFile);
        long kb = 0;
        peak >> kb;
        best.peakKb = std::max(best.peakKb, kb);
    }
    fs::remove(peakFile);
    return best;
}

double BestOf(const std::function<void()>& prepare, const std::function<void()>& work)
{
    double best = 1e30;
    for (int i = 0; i < kRepeats; ++i) {
        prepare();
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void Row(const char* what, const char* program, double seconds, const std::string& rate, long peakKb)
{
    std::printf("| %s | %s | %.1f ms | %s | %s |\n", what, program, seconds * 1e3, rate.c_str(),
                peakKb > 0 ? (std::to_string(peakKb) + " KB").c_str() : "-");
}

std::string MegabytesPerSecond(size_t bytes, double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB/s", static_cast<double>(bytes) / 1e6 / seconds);
    return text;
}

// One print of `file` by each program, the programs taken in turn and the round repeated,
// so that a change of the machine's load falls on all of them alike; the best of each.
// `best.seconds` is the median of the rounds.
struct PrintRound {
    std::string label;
    std::vector<std::string> command;
    bool folios = false;
    ChildRun best{1e30, 0, true};
};

// Each program prints into a file beside the text (FOLIOS into its printer file, the
// others through standard output), made afresh for every run; the median of the rounds.
void MeasureInTurn(std::vector<PrintRound>& programs, const fs::path& drive, const std::string& file)
{
    const fs::path output = drive.parent_path() / "printout";
    const std::vector<std::string> folioEnv = {"ZDOS_C=" + drive.string(), "ZDOS_CURRENT=C",
                                               "ZDOS_PRN=" + output.string(), "TZ=UTC"};
    std::vector<std::vector<double>> times(programs.size());
    for (int round = 0; round < kPrintRounds; ++round) {
        for (size_t i = 0; i < programs.size(); ++i) {
            PrintRound& p = programs[i];
            std::vector<std::string> command = p.command;
            command.push_back(p.folios ? file : (drive / file).string());
            fs::remove(output);
            const ChildRun run = Measure(command, p.folios ? "/dev/null" : output.string(),
                                         p.folios ? folioEnv : std::vector<std::string>{}, 1);
            times[i].push_back(run.seconds);
            p.best.peakKb = std::max(p.best.peakKb, run.peakKb);
            p.best.ok = p.best.ok && run.ok;
        }
    }
    fs::remove(output);
    for (size_t i = 0; i < programs.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        programs[i].best.seconds = times[i][times[i].size() / 2];
    }
}

// FOLIOS on each of the five texts beside pr -n, expand and cat (and, when
// FOLIOS_BASELINE names another build of folios, beside that build too), then its peak
// memory at 4, 40 and 400 MB of the generated text.
void Folios(const fs::path& root)
{
    const fs::path drive = root / "c";
    fs::create_directories(drive);
    const char* baseline = std::getenv("FOLIOS_BASELINE");
    std::printf("Into a file, the median of %d rounds.\n\n", kPrintRounds);
    std::printf("| Input (40 MB) | folios |%s pr -n -l 60 -w 96 | expand | naive loop | cat | folios / pr |"
                " folios / expand | folios / naive |%s folios peak |%s\n",
                baseline ? " baseline folios |" : "", baseline ? " folios / baseline |" : "",
                baseline ? " baseline peak |" : "");
    std::printf("|---|---|%s---|---|---|---|---|---|---|%s---|%s\n", baseline ? "---|" : "", baseline ? "---|" : "",
                baseline ? "---|" : "");
    for (const auto& info : bench_texts::kKinds) {
        const std::string file(info.file);
        const size_t bytes = bench_texts::Generate(info.kind, (drive / file).string(), 40u * 1000u * 1000u);
        std::vector<PrintRound> programs = {
            {"folios", {FOLIOS_BINARY}, true},
            {"pr", {"pr", "-n", "-l", "60", "-w", "96"}, false},
            {"expand", {"expand"}, false},
            {"cat", {"cat"}, false},
            {"naive", {(fs::path(FOLIOS_BINARY).parent_path() / "naive_pager").string()}, false},
        };
        if (baseline)
            programs.push_back({"baseline", {baseline}, true});
        MeasureInTurn(programs, drive, file);
        const auto ms = [](const PrintRound& p) { return p.best.seconds * 1e3; };
        std::printf("| %s, %.1f MB | %.1f ms |", std::string(info.what).c_str(), static_cast<double>(bytes) / 1e6,
                    ms(programs[0]));
        if (baseline)
            std::printf(" %.1f ms |", ms(programs[5]));
        std::printf(" %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.3f | %.2f | %.2f |", ms(programs[1]), ms(programs[2]),
                    ms(programs[4]), ms(programs[3]), programs[0].best.seconds / programs[1].best.seconds,
                    programs[0].best.seconds / programs[2].best.seconds,
                    programs[0].best.seconds / programs[4].best.seconds);
        if (baseline)
            std::printf(" %.2f |", programs[0].best.seconds / programs[5].best.seconds);
        std::printf(" %ld KB |", programs[0].best.peakKb);
        if (baseline)
            std::printf(" %ld KB |", programs[5].best.peakKb);
        std::printf("\n");
        for (const auto& p : programs) {
            if (!p.best.ok)
                std::printf("| | %s failed | | | | | | |\n", p.label.c_str());
        }
        fs::remove(drive / file);
    }
    std::printf("\n| Generated text | folios, median of %d | Rate | Peak memory |%s\n|---|---|---|---|%s\n", kPrintRounds,
                baseline ? " baseline folios | baseline peak |" : "", baseline ? "---|---|" : "");
    for (size_t megabytes : {4u, 40u, 400u}) {
        const size_t bytes = bench_texts::Generate(bench_texts::Kind::Generated, (drive / "BIG.TXT").string(),
                                                   megabytes * 1000u * 1000u);
        std::vector<PrintRound> programs = {{"folios", {FOLIOS_BINARY}, true}};
        if (baseline)
            programs.push_back({"baseline", {baseline}, true});
        MeasureInTurn(programs, drive, "BIG.TXT");
        std::printf("| %zu MB | %.1f ms | %s | %ld KB |", megabytes, programs[0].best.seconds * 1e3,
                    MegabytesPerSecond(bytes, programs[0].best.seconds).c_str(), programs[0].best.peakKb);
        if (baseline)
            std::printf(" %.1f ms | %ld KB |", programs[1].best.seconds * 1e3, programs[1].best.peakKb);
        std::printf("\n");
        fs::remove(drive / "BIG.TXT");
    }
    std::printf("\n");
}

// FOLIOS printing the generated text into a PDF document (ZDOS_PRN=listing.pdf) beside
// paps making PostScript, its only output, of the same printout: the CRs and the closing
// form feed taken out, so that paps lays out the same pages of the same lines on A4 at
// 6 lines and 15 characters per inch. Pages per second, and the peak memory of a 4 MB
// and a 40 MB printout.
void FoliosPdf(const fs::path& root)
{
    const fs::path drive = root / "pdf";
    fs::create_directories(drive);
    double foliosPerSecond = 0, papsPerSecond = 0;
    for (const size_t megabytes : {4u, 40u}) {
        bench_texts::Generate(bench_texts::Kind::Generated, (drive / "BIG.TXT").string(), megabytes * 1000u * 1000u);
        const std::string raw = (root / "printout.prn").string(), pdf = (root / "listing.pdf").string();
        fs::remove(raw);
        const std::string print = "ZDOS_C='" + drive.string() + "' ZDOS_CURRENT=C TZ=UTC ZDOS_PRN='" + raw + "' '" +
                                  FOLIOS_BINARY + "' BIG.TXT >/dev/null";
        if (std::system(print.c_str()) != 0)
            std::printf("| | the raw printout failed | | | |\n");
        std::string printout;
        {
            std::ifstream in(raw, std::ios::binary);
            printout.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t pages = static_cast<size_t>(std::count(printout.begin(), printout.end(), '\f')) +
                             (!printout.empty() && printout.back() != '\f');
        std::erase(printout, '\r');
        if (!printout.empty() && printout.back() == '\f')
            printout.pop_back();
        const std::string text = (root / "printout.txt").string();
        std::ofstream(text, std::ios::binary) << printout;
        const ChildRun folios = Measure({FOLIOS_BINARY, "BIG.TXT"}, "/dev/null",
                                        {"ZDOS_C=" + drive.string(), "ZDOS_CURRENT=C", "TZ=UTC", "ZDOS_PRN=" + pdf});
        const std::string what = "print " + std::to_string(megabytes) + " MB, " + std::to_string(pages) + " pages";
        const auto rate = [&](double seconds) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.0f pages/s", static_cast<double>(pages) / seconds);
            return std::string(shown);
        };
        Row(what.c_str(), "folios into a PDF", folios.seconds, rate(folios.seconds), folios.peakKb);
        if (!folios.ok)
            std::printf("| | folios into a PDF failed | | | |\n");
        foliosPerSecond = static_cast<double>(pages) / folios.seconds;
        if (megabytes == 40) {
            const ChildRun paps = Measure({"paps", "--paper=a4", "--lpi=6", "--cpi=15", text},
                                          (root / "paps.ps").string(), {});
            Row(what.c_str(), "paps, PostScript", paps.seconds, rate(paps.seconds), paps.peakKb);
            if (!paps.ok)
                std::printf("| | paps failed | | | |\n");
            papsPerSecond = static_cast<double>(pages) / paps.seconds;
        }
        fs::remove_all(drive / "BIG.TXT");
    }
    std::printf("| | folios / paps | | %.1f times faster | |\n", foliosPerSecond / papsPerSecond);
}

// The catalogue's phases in this process, on the host platform: the capture of drive
// B:, the sorts from the worst order (1,981 records in reverse) and the listing file.
void ArkivPhases(const fs::path& a, const fs::path& b)
{
    using namespace disk_cataloguer;
    platform::host::HostSettings settings;
    settings.makePrinter = platform::host::HostPrinter::Make;
    settings.drives[0] = a.string();
    settings.drives[1] = b.string();
    settings.currentDrive = 0;
    settings.outFd = ::open("/dev/null", O_WRONLY);
    // A key before each capture, as at the drive prompt: the drive is read anew after it.
    const fs::path keys = a / "keys";
    {
        std::FILE* f = std::fopen(keys.c_str(), "w");
        std::fputs("xxxxxxxxxxxxxxxx", f);
        std::fclose(f);
    }
    settings.use = platform::host::ConsoleUse::Keys;
    settings.inFd = ::open(keys.c_str(), O_RDONLY);
    platform::CommandTail tail{};
    tail.text[0] = '\r';
    platform::host::HostMachine machine(settings, tail);
    platform::Services os = machine.Services();
    os.events.CatchDiskErrors();
    auto session = std::make_unique<CatalogSession>();
    os.files.SetTransferAddress(session->transferArea);
    auto capture = [&] {
        session->recordCount = 0;
        session->diskStartCount = 0;
        session->defaultDrive = 1;
        (void)RunCapture(*session, os.files);
    };
    const double captured = BestOf([&] { (void)os.console.ReadKeyNoEcho(); }, capture);
    Row("capture 1,981 entries", "arkiv, in process", captured, "-", 0);
    SortRecordsByName(*session);
    auto& buffer = session->catalogBuffer;
    const int n = session->recordCount;
    for (int i = 0, j = n - 1; i < j; ++i, --j)
        std::swap_ranges(buffer.begin() + i * kRecordLength, buffer.begin() + (i + 1) * kRecordLength,
                         buffer.begin() + j * kRecordLength);
    const auto reversed = buffer;
    auto restore = [&] { buffer = reversed; };
    Row("sort A (and S), reverse order", "arkiv, in process", BestOf(restore, [&] { SortRecordsByName(*session); }), "-", 0);
    Row("sort D, reverse order", "arkiv, in process", BestOf(restore, [&] { SortRecordsByDisk(*session); }), "-", 0);
    Row("sort A, already in order", "arkiv, in process", BestOf([] {}, [&] { SortRecordsByName(*session); }), "-", 0);
    session->listMode = ListMode::S;
    const double listing = BestOf([&] { session->suppressedCount = 0; }, [&] {
        ListingFile file{os.files, session->transferArea};
        ListingResult result = CreateListingFile(file, 0, std::array<char, 2>{'0', '1'});
        if (result == ListingResult::Done) result = WriteListingHeader(file, os.drives.Today());
        if (result == ListingResult::Done) result = WriteListingEntries(file, *session);
        if (result == ListingResult::Done) result = WriteListingSummary(file, *session);
        if (result == ListingResult::Done) (void)CloseListingFile(file);
        AbandonListingFile(file);
    });
    Row("listing of 1,981 entries (S)", "arkiv, in process", listing, "-", 0);
    machine.Finish();
    ::close(settings.outFd);
    ::close(settings.inFd);
    fs::remove(keys);
}

void Arkiv(const fs::path& root)
{
    const fs::path a = root / "a", b = root / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    for (int i = 0; i < disk_cataloguer::kMaxRecords; ++i) {
        std::string name = std::to_string(1000000 + (i * 7919) % 9000000);
        name.insert(name.begin(), 'F');
        name += ".TXT";
        std::ofstream(b / name) << i;
    }
    ArkivPhases(a, b);
    // The whole program: start, capture of B:, the sort by name, the listing, the end.
    const fs::path keys = root / "keys";
    std::ofstream(keys, std::ios::binary) << "b\r\x03 N";
    const ChildRun arkiv = Measure({ARKIV_BINARY}, "/dev/null",
                                   {"ZDOS_A=" + a.string(), "ZDOS_B=" + b.string(), "ZDOS_CURRENT=A", "TZ=UTC"},
                                   kRepeats, keys.string());
    const ChildRun ls = Measure({"ls", "-l", b.string()}, (root / "ls.out").string(), {});
    Row("catalogue 1,981 files, whole run", "arkiv", arkiv.seconds, "-", arkiv.peakKb);
    Row("list 1,981 files into a file", "ls -l", ls.seconds, "-", ls.peakKb);
    std::printf("| | arkiv / ls -l | | %.2f of the time | |\n", arkiv.seconds / ls.seconds);
    if (!arkiv.ok || !ls.ok)
        std::printf("| | a program failed | | | |\n");
    // The start alone: the host's own --version answer beside a program that does nothing.
    const ChildRun start = Measure({ARKIV_BINARY, "--version"}, (root / "version.out").string(), {});
    const ChildRun nothing = Measure({"/bin/true"}, (root / "true.out").string(), {});
    Row("start and end (--version)", "arkiv", start.seconds, "-", start.peakKb);
    Row("start and end", "/bin/true", nothing.seconds, "-", nothing.peakKb);
    std::printf("| | arkiv --version / true | | %.2f of the time | |\n", start.seconds / nothing.seconds);
    if (!start.ok || !nothing.ok)
        std::printf("| | a program failed | | | |\n");
}

}  // namespace

// `compare_bench folios` measures FOLIOS's text printouts only.
int main(int argc, char** argv)
{
    std::string pattern = (fs::temp_directory_path() / "zdos-compare-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path root = pattern;
    Folios(root);
    if (argc > 1 && std::string(argv[1]) == "folios") {
        fs::remove_all(root);
        return 0;
    }
    std::printf("| What | Program | Best of %d | Rate | Peak memory |\n|---|---|---|---|---|\n", kRepeats);
    FoliosPdf(root);
    Arkiv(root);
    fs::remove_all(root);
    return 0;
}
