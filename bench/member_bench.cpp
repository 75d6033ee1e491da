// The CD-ROM and archive drives: how many bytes of a 650 MB ISO 9660 image the CD reader
// reads to list its root (a counting reader under the same source ARKIV's drive uses),
// and ARKIV's run over a 650 MB image; then ARKIV over a zip of 1,500 DOS files beside
// `unzip -l` of the same archive in the same run, the best of several runs each, with
// their peak memory (through child_peak). Needs genisoimage, zip and unzip; started by
// hand (build/member_bench), not by CI.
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

#include "platform/host/drives/members/cd_volume.h"
#include "platform/host/drives/drive_backend.h"
#include "platform/host/drives/bytes/host_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepeats = 7;
constexpr int kZipFiles = 1500;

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
    double seconds = 1e30;
    long peakKb = 0;
    bool ok = true;
};

// `command` through child_peak, input from `in`, output to /dev/null; best of kRepeats.
Run Measure(std::vector<std::string> command, const std::string& in, const std::vector<std::string>& env)
{
    const std::string peakFile = (fs::temp_directory_path() / ("zdos-member-peak-" + std::to_string(::getpid()))).string();
    command.insert(command.begin(), (fs::path(ARKIV_BINARY).parent_path() / "child_peak").string());
    std::vector<std::string> envCopy;
    for (char** e = environ; *e != nullptr; ++e)
        envCopy.emplace_back(*e);
    envCopy.insert(envCopy.end(), env.begin(), env.end());
    std::vector<char*> args;
    std::vector<char*> envp;
    for (auto& a : command)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Run best;
    for (int i = 0; i < kRepeats; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, peakFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto start = Clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return {0, 0, false};
        int status = 0;
        ::waitpid(pid, &status, 0);
        best.seconds = std::min(best.seconds, std::chrono::duration<double>(Clock::now() - start).count());
        best.ok = best.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        long kb = 0;
        std::ifstream(peakFile) >> kb;
        best.peakKb = std::max(best.peakKb, kb);
    }
    fs::remove(peakFile);
    return best;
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

bool MakeZip(const Folder& dir)
{
    fs::create_directory(dir / "zip");
    for (int i = 0; i < kZipFiles; ++i)
        std::ofstream(dir / ("zip/F" + std::to_string(i) + ".TXT")) << std::string(static_cast<size_t>(i % 97 * 11), 'z');
    return Shell("cd '" + (dir / "zip") + "' && zip -q -X ../files.zip *.TXT");
}

}  // namespace

int main()
{
    Folder dir;
    if (dir.path.empty() || !MakeBigCd(dir) || !MakeZip(dir)) {
        std::fprintf(stderr, "member_bench: genisoimage, zip and truncate are needed\n");
        return 1;
    }
    std::ofstream(dir / "keys") << "A\r\x03 N";
    fs::create_directory(dir / "out");
    const std::vector<std::string> env = {"ZDOS_C=" + (dir / "out"), "ZDOS_CURRENT=C"};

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

    std::vector<std::string> cdEnv = env;
    cdEnv.push_back("ZDOS_A=" + (dir / "big.iso"));
    const Run cd = Measure({ARKIV_BINARY, "/S"}, dir / "keys", cdEnv);
    std::vector<std::string> zipEnv = env;
    zipEnv.push_back("ZDOS_A=" + (dir / "files.zip"));
    const Run arkiv = Measure({ARKIV_BINARY, "/S"}, dir / "keys", zipEnv);
    const Run unzip = Measure({"unzip", "-l", dir / "files.zip"}, "/dev/null", {});
    // The zip drive's own share: made and listed in this process, best of kRepeats.
    double listing = 1e30;
    size_t entries = 0;
    for (int i = 0; i < kRepeats; ++i) {
        const auto start = Clock::now();
        auto drive = platform::host::MakeDriveBackend(dir / "files.zip", platform::host::DriveContext{});
        const bool ok = drive->Rescan() == platform::host::DriveStatus::Ok;
        listing = std::min(listing, std::chrono::duration<double>(Clock::now() - start).count());
        entries = ok ? drive->Entries().size() : 0;
    }
    std::printf("| Zip drive | entries | made and listed, best of %d |\n|---|---:|---:|\n", kRepeats);
    std::printf("| %d DOS files | %zu | %.2f ms |\n\n", kZipFiles, entries, listing * 1e3);
    std::printf("| Run | best of %d | peak memory |\n|---|---:|---:|\n", kRepeats);
    std::printf("| ARKIV /S over the 650 MB CD image | %.2f ms | %ld KB |\n", cd.seconds * 1e3, cd.peakKb);
    std::printf("| ARKIV /S over a zip of %d files | %.2f ms | %ld KB |\n", kZipFiles, arkiv.seconds * 1e3, arkiv.peakKb);
    std::printf("| unzip -l of the same zip | %.2f ms | %ld KB |\n", unzip.seconds * 1e3, unzip.peakKb);
    std::printf("\nARKIV / unzip -l: %.2f (goal: at most 1.0)\n", arkiv.seconds / unzip.seconds);
    return cd.ok && arkiv.ok && unzip.ok && listed ? 0 : 1;
}
