// zdos-print on printer captures, beside paps on the same text, and its peak memory: a
// 4 MB capture of a report printed with bold, underline and condensed codes (paps, whose
// only output is PostScript, gets the same lines without the codes, on A4 at the same
// pitch), and a capture of 1,000 pages of 8-dot and 24-dot bit-image graphics, beside one
// of 10 pages, whose peaks should be the same. Prints a Markdown table. Started by
// bench/run.sh; not in CI.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRepeats = 5;

struct ChildRun {
    double seconds = 1e30;  // the best of the repeats
    long peakKb = 0;        // ru_maxrss of the child, through child_peak
    bool ok = true;
};

ChildRun Measure(const std::vector<std::string>& command, const std::string& out)
{
    const std::string peakFile = (fs::temp_directory_path() / ("zdos-peak-" + std::to_string(::getpid()))).string();
    std::vector<std::string> argv = {(fs::path(ZDOS_PRINT_BINARY).parent_path() / "child_peak").string()};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    ChildRun best;
    for (int i = 0; i < kRepeats; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, peakFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return {0, 0, false};
        int status = 0;
        ::waitpid(pid, &status, 0);
        best.seconds = std::min(best.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        best.ok = best.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::ifstream peak(peakFile);
        long kb = 0;
        peak >> kb;
        best.peakKb = std::max(best.peakKb, kb);
    }
    fs::remove(peakFile);
    return best;
}

// A report of `bytes` or so: 60 lines a page of 132 condensed columns, each tenth line
// with a bold and an underlined word, a heading in bold and double width on each page;
// `plain` the same lines without the codes.
void MakeReport(size_t bytes, std::string& capture, std::string& plain)
{
    const std::string esc = "\x1b";
    for (int page = 1; capture.size() < bytes; ++page) {
        capture += esc + "E" + esc + "W1" + "REPORT PAGE " + std::to_string(page) + esc + "W0" + esc + "F\r\n\x0f";
        plain += "REPORT PAGE " + std::to_string(page) + "\n";
        for (int line = 1; line < 60; ++line) {
            char text[160];
            std::snprintf(text, sizeof text, "%06d %-20s %12d.%02d %12d.%02d %-40s", page * 100 + line, "ACCOUNT HOLDER",
                          line * 1234 % 99991, line % 100, page * 77 % 99991, (page + line) % 100, "REMARKS ON THE ENTRY");
            std::string row = text;
            row.resize(132, ' ');
            plain += row + "\n";
            if (line % 10 == 0)
                row = esc + "E" + row.substr(0, 6) + esc + "F" + row.substr(6, 30) + esc + "-1" + row.substr(36, 20) + esc +
                      "-0" + row.substr(56);
            capture += row + "\r\n";
        }
        capture += "\x12\f";
        plain += "\f";
    }
}

// `pages` pages of 40 bit-image lines each: 480 columns at 120 a inch of 8 dots, then
// 24-dot columns at 180 a inch, 24/216 inch apart.
std::string MakeGraphics(int pages)
{
    std::string page = "\x1b" "3\x18";
    for (int line = 0; line < 40; ++line) {
        page += "\x1b*\x01\xe0\x01";
        for (int c = 0; c < 480; ++c)
            page += static_cast<char>((c * 7 + line * 13) & 0xFF);
        page += "\x1b*\x27\x90\x01";
        for (int c = 0; c < 400 * 3; ++c)
            page += static_cast<char>((c * 5 + line) & 0xFF);
        page += "\r\n";
    }
    page += "\f";
    std::string all;
    for (int i = 0; i < pages; ++i)
        all += page;
    return all;
}

void Row(const char* what, const char* program, const ChildRun& run, size_t bytes)
{
    std::printf("| %s | %s | %.1f ms | %.1f MB/s | %ld KB |%s\n", what, program, run.seconds * 1e3,
                static_cast<double>(bytes) / 1e6 / run.seconds, run.peakKb, run.ok ? "" : " (failed)");
}

}  // namespace

int main()
{
    std::string pattern = (fs::temp_directory_path() / "capture-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path dir = pattern;
    std::string capture, plain;
    MakeReport(4u * 1000u * 1000u, capture, plain);
    std::ofstream(dir / "report.prn", std::ios::binary) << capture;
    std::ofstream(dir / "report.txt", std::ios::binary) << plain;
    const std::string graphics = MakeGraphics(1000), fewer = MakeGraphics(10);
    std::ofstream(dir / "graphics.prn", std::ios::binary) << graphics;
    std::ofstream(dir / "fewer.prn", std::ios::binary) << fewer;

    std::printf("| Capture | Program | Time (best of %d) | Rate | Peak memory |\n|---|---|---|---|---|\n", kRepeats);
    const ChildRun ours = Measure({ZDOS_PRINT_BINARY, "--paper=a4", (dir / "report.prn").string(), "-o",
                                   (dir / "report.pdf").string()}, "/dev/null");
    Row("4 MB report", "zdos-print, PDF", ours, capture.size());
    // paps at the pitch the PDF printer draws condensed at on A4: the 132 columns fitted.
    const ChildRun paps = Measure({"paps", "--paper=a4", "--cpi=20.6", "--lpi=6", (dir / "report.txt").string()},
                                  (dir / "report.ps").string());
    Row("4 MB report", "paps, PostScript", paps, plain.size());
    std::printf("| | ratio | %.2f of paps's time | | |\n", ours.seconds / paps.seconds);
    const ChildRun many = Measure({ZDOS_PRINT_BINARY, "--paper=a4", (dir / "graphics.prn").string(), "-o",
                                   (dir / "graphics.pdf").string()}, "/dev/null");
    Row("1,000 pages of bit images", "zdos-print, PDF", many, graphics.size());
    const ChildRun few = Measure({ZDOS_PRINT_BINARY, "--paper=a4", (dir / "fewer.prn").string(), "-o",
                                  (dir / "fewer.pdf").string()}, "/dev/null");
    Row("10 pages of bit images", "zdos-print, PDF", few, fewer.size());
    fs::remove_all(dir);
    return ours.ok && paps.ok && many.ok && few.ok ? 0 : 1;
}
