// The CD-ROM and archive drives: how many bytes of a 650 MB ISO 9660 image the CD reader
// reads to list its root (a counting reader under the same source ARKIV's drive uses),
// then ARKIV's whole run over each kind of drive beside the container's own lister on
// the same input, both writing their listing into a file, in interleaved rounds (the
// median of each, and the peak memory through child_peak): a solid 7z of 1,000 text
// files (1.5 MB) and one of 40 MB beside `7zz l`, a zip of 1,500 beside `unzip -l`, a
// tar of 1,000 beside `tar tvf`, an LZH of 1,000 beside `lhasa l`, a 1.44 MB FAT image
// beside `mdir -a`, an ISO of 1,000 files beside `isoinfo -l`, a folder of 1,900 files
// beside `ls -l`, and ARKIV over the 650 MB image. The members are text
// (bench_texts.h), so they compress as text does. With ARKIV_BASELINE naming another
// arkiv, that build runs in the same rounds (bench/run.sh builds one from a commit).
// Needs genisoimage, isoinfo, zip, unzip, 7zz, tar, jlha, lhasa, mtools and mkfs.fat;
// started by bench/run.sh or by hand (build-bench/member_bench), not by CI.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_texts.h"
#include "platform/host/drives/members/cd_volume.h"
#include "platform/host/drives/bytes/host_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Counts what the reader beneath it is asked for.
class CountingReader final : public platform::host::ImageReader {
public:
    explicit CountingReader(platform::host::ImageReader& inner) : inner(inner) {}
    uint64_t Size() override { return inner.Size(); }
    bool ReadAt(uint64_t offset, std::span<uint8_t> out) override
    {
        ++reads;
        bytes += out.size();
        return inner.ReadAt(offset, out);
    }
    platform::host::ImageReader& inner;
    uint64_t reads = 0;
    uint64_t bytes = 0;
};

struct Run {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// One run of `command` through child_peak, input from `in`, output into `out` (the
// listing written into a file, as ARKIV writes its own).
Run RunOnce(std::vector<std::string> command, const std::string& in, const std::string& out,
            const std::vector<std::string>& env)
{
    const std::string peakFile = (fs::temp_directory_path() / ("zdos-member-peak-" + std::to_string(::getpid()))).string();
    command.insert(command.begin(), (fs::path(ARKIV_BINARY).parent_path() / "child_peak").string());
    std::vector<std::string> envCopy;
    for (char** e = environ; *e != nullptr; ++e)
        envCopy.emplace_back(*e);
    envCopy.insert(envCopy.end(), env.begin(), env.end());
    envCopy.emplace_back("TZ=UTC");
    std::vector<char*> args;
    std::vector<char*> envp;
    for (auto& a : command)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, peakFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // child_peak's figure is the last line of the standard error.
    std::ifstream peak(peakFile);
    for (std::string word; peak >> word;)
        run.peakKb = std::strtol(word.c_str(), nullptr, 10);
    fs::remove(peakFile);
    return run;
}

struct Folder {
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "zdos-member-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// A 650 MB image: a 640 MB file of a hole and a root of 200 small files, written by
// genisoimage and kept sparse on the host.
bool MakeBigCd(const Folder& dir)
{
    fs::create_directory(dir / "cd");
    for (int i = 0; i < 200; ++i)
        std::ofstream(dir / ("cd/FILE" + std::to_string(i) + ".TXT")) << std::string(static_cast<size_t>(i * 13), 'c');
    return Shell("truncate -s 640M '" + (dir / "cd/HUGE.DAT") + "'") &&
           Shell("genisoimage -quiet '" + (dir / "cd") + "' | cp --sparse=always /dev/stdin '" + (dir / "big.iso") + "'");
}

// `count` text files of 200 to 2,800 bytes (1.5 KB on average) in `folder`, or files of
// `bytes` each when that is given.
void WriteTexts(const std::string& folder, int count, size_t bytes = 0)
{
    fs::create_directories(folder);
    bench_texts::Random r(4242);
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.TXT", i);
        std::ofstream(folder + "/" + name, std::ios::binary)
            << bench_texts::MemberText(r, bytes != 0 ? bytes : 200 + r.Below(2600));
    }
}

struct Case {
    std::string what;
    std::string input;                  // what drive A: is
    std::vector<std::string> peer;      // the container's own lister
    double goal;                        // ARKIV / peer at most
};

bool MakeInputs(const Folder& dir, std::vector<Case>& cases)
{
    WriteTexts(dir / "t1000", 1000);
    WriteTexts(dir / "t1500", 1500);
    WriteTexts(dir / "t1900", 1900);
    WriteTexts(dir / "big", 1000, 40 * 1000);
    const std::string t1000 = "cd '" + (dir / "t1000") + "' && ";
    if (!Shell(t1000 + "7zz a -bd -ms=on ../files.7z *.TXT") || !Shell("cd '" + (dir / "big") + "' && 7zz a -bd -ms=on ../big.7z *.TXT") ||
        !Shell("cd '" + (dir / "t1500") + "' && zip -q -X ../files.zip *.TXT") || !Shell(t1000 + "tar -cf ../files.tar *.TXT") ||
        !Shell(t1000 + "JAVA_TOOL_OPTIONS=-XX:-UsePerfData jlha a ../files.lzh *.TXT") ||
        !Shell("mkfs.fat -C '" + (dir / "floppy.img") + "' 1440") ||
        !Shell(t1000 + "mcopy -i ../floppy.img $(ls | head -200) ::/") ||
        !Shell("genisoimage -quiet -o '" + (dir / "files.iso") + "' '" + (dir / "t1000") + "'"))
        return false;
    cases = {
        {"7z, 1,000 text files (1.5 MB), solid", dir / "files.7z", {"7zz", "l", dir / "files.7z"}, 1.5},
        {"7z, 1,000 text files (40 MB), solid", dir / "big.7z", {"7zz", "l", dir / "big.7z"}, 1.5},
        {"zip, 1,500 deflated text files", dir / "files.zip", {"unzip", "-l", dir / "files.zip"}, 0.8},
        {"tar, 1,000 text files", dir / "files.tar", {"tar", "tvf", dir / "files.tar"}, 1.0},
        {"LZH, 1,000 text files", dir / "files.lzh", {"lhasa", "l", dir / "files.lzh"}, 0.8},
        {"1.44 MB FAT image, 200 files", dir / "floppy.img", {"mdir", "-a", "-i", dir / "floppy.img", "::"}, 0.8},
        {"ISO 9660 image, 1,000 files", dir / "files.iso", {"isoinfo", "-l", "-i", dir / "files.iso"}, 0.8},
        {"folder, 1,900 files", dir / "t1900", {"ls", "-l", dir / "t1900"}, 0.5},
    };
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Figures {
    std::vector<double> seconds;
    long peakKb = 0;
    bool ok = true;
    void Add(const Run& run)
    {
        seconds.push_back(run.seconds);
        peakKb = std::max(peakKb, run.peakKb);
        ok = ok && run.ok;
    }
};

}  // namespace

int main()
{
    Folder dir;
    std::vector<Case> cases;
    if (dir.path.empty() || !MakeBigCd(dir) || !MakeInputs(dir, cases)) {
        std::fprintf(stderr, "member_bench: genisoimage, zip, 7zz, tar, jlha, mtools and truncate are needed\n");
        return 1;
    }
    std::ofstream(dir / "keys") << "A\r\x03 N";
    fs::create_directory(dir / "out");

    platform::host::HostFile image;
    if (!image.Open((dir / "big.iso").c_str()))
        return 1;
    CountingReader counting(image);
    const auto layout = platform::host::FindCdLayout(counting);
    platform::host::CdSource source(layout.value_or(platform::host::CdLayout{}));
    platform::host::MemberList list;
    const bool listed = layout && source.List(counting, list);
    std::printf("| CD image | image bytes | entries | reads | bytes read |\n|---|---:|---:|---:|---:|\n");
    std::printf("| genisoimage, 201 files | %llu | %zu | %llu | %llu |\n\n",
                static_cast<unsigned long long>(image.Size()), listed ? list.Size() : 0,
                static_cast<unsigned long long>(counting.reads), static_cast<unsigned long long>(counting.bytes));
    cases.push_back({"650 MB ISO 9660 image, 201 files", dir / "big.iso", {}, 0});

    std::vector<std::pair<std::string, std::string>> builds = {{"arkiv", ARKIV_BINARY}};
    if (const char* baseline = std::getenv("ARKIV_BASELINE"); baseline != nullptr && *baseline != '\0')
        builds.emplace_back("baseline", baseline);
    // Every program over every input takes its turn in each round.
    std::map<std::string, Figures> figures;
    const std::string listing = dir / "peer.out";
    for (int round = 0; round < kRounds; ++round) {
        for (const Case& c : cases) {
            for (const auto& [name, binary] : builds) {
                fs::remove_all(dir / "out");
                fs::create_directory(dir / "out");
                figures[c.what + name].Add(RunOnce({binary, "/S"}, dir / "keys", dir / "out/console",
                                                   {"ZDOS_A=" + c.input, "ZDOS_C=" + (dir / "out"), "ZDOS_CURRENT=C"}));
            }
            if (!c.peer.empty())
                figures[c.what + "peer"].Add(RunOnce(c.peer, "/dev/null", listing, {}));
        }
    }
    std::printf("| Drive (median of %d rounds) | peer | peer's time | peer's peak | arkiv | / peer | arkiv's peak |",
                kRounds);
    if (builds.size() > 1)
        std::printf(" baseline | / peer | baseline's peak |");
    std::printf(" goal |\n|---|---|---:|---:|---:|---:|---:|%s---:|\n", builds.size() > 1 ? "---:|---:|---:|" : "");
    bool ok = listed;
    for (const Case& c : cases) {
        const Figures& peer = figures[c.what + "peer"];
        const double peerSeconds = Median(peer.seconds);
        if (c.peer.empty())
            std::printf("| %s | - | - | - |", c.what.c_str());
        else
            std::printf("| %s | %s %s | %.2f ms | %ld KB |", c.what.c_str(), c.peer[0].c_str(), c.peer[1].c_str(),
                        peerSeconds * 1e3, peer.peakKb);
        for (const auto& [name, binary] : builds) {
            const Figures& f = figures[c.what + name];
            const double seconds = Median(f.seconds);
            if (c.peer.empty())
                std::printf(" %.2f ms | - | %ld KB |", seconds * 1e3, f.peakKb);
            else
                std::printf(" %.2f ms | %.2f | %ld KB |", seconds * 1e3, seconds / peerSeconds, f.peakKb);
            ok = ok && f.ok;
        }
        if (c.goal > 0)
            std::printf(" %.1f |\n", c.goal);
        else
            std::printf(" - |\n");
        ok = ok && (c.peer.empty() || peer.ok);
    }
    if (!ok)
        std::printf("\na program failed\n");
    return ok ? 0 : 1;
}
