// A collection as it is found: ARKIV stepping its changer through 200 zipped 1.44 MB
// floppy images (three files each, one zip a disk, named in an @LIST) beside what a user
// does without it, a shell loop that unzips each image into a file and lists it with
// `mdir`; and ARKIV's peak memory at 200 images beside 2. Both in one run, the best of
// three, each program started through child_peak. Needs mkfs.fat, mtools, zip and unzip;
// built, not run, by CI. Usage: collection_bench [images, default 200]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Shell(const std::string& command)
{
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 TZ=UTC " + command;
    return std::system(full.c_str()) == 0;
}

struct Run {
    double seconds = 1e9;
    long peakKb = 0;
};

// `command` run through child_peak three times: the best time, the peak memory.
Run Measure(const std::string& command, const fs::path& dir)
{
    const std::string peak = (dir / "peak").string();
    const std::string childPeak = (fs::path(ARKIV_BINARY).parent_path() / "child_peak").string();
    Run best;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!Shell(Quote(childPeak) + " " + command + " 2> " + Quote(peak)))
            std::fprintf(stderr, "failed: %s\n", command.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ifstream in(peak);
        std::string line;
        std::string last;
        while (std::getline(in, line))
            last = line;
        best.seconds = std::min(best.seconds, seconds);
        best.peakKb = std::max(best.peakKb, std::atol(last.c_str()));
    }
    return best;
}

// ARKIV over the first `count` zips: one key a disk, then Enter (cancelled by the
// Ctrl-C behind it), a key for the listing, N.
Run Arkiv(const fs::path& dir, int count)
{
    std::ofstream(dir / "keys") << std::string(static_cast<size_t>(count), 'A') << "\r\x03 N";
    std::ofstream list(dir / "set.lst");
    for (int i = 0; i < count; ++i)
        list << "d" << i << ".zip\n";
    list.close();
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    return Measure("env ZDOS_A=@" + Quote((dir / "set.lst").string()) + " ZDOS_C=" + Quote((dir / "out").string()) +
                       " ZDOS_CURRENT=C " + Quote(ARKIV_BINARY) + " < " + Quote((dir / "keys").string()) +
                       " > /dev/null",
                   dir);
}

}  // namespace

int main(int argc, char** argv)
{
    const int images = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
    std::string pattern = (fs::temp_directory_path() / "zdos-collection-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path dir = pattern;
    bool ok = true;
    for (int i = 0; i < images && ok; ++i) {
        const std::string n = std::to_string(i);
        const std::string image = (dir / ("d" + n + ".img")).string();
        std::ofstream(dir / "a.txt") << "first file of disk " << n << "\r\n";
        std::ofstream(dir / "b.txt") << std::string(5000 + static_cast<size_t>(i), 'b');
        std::ofstream(dir / "c.txt") << std::string(20000, 'c');
        ok = Shell("mkfs.fat -C -F 12 " + Quote(image) + " 1440 > /dev/null && mcopy -m -i " + Quote(image) + " " +
                   Quote((dir / "a.txt").string()) + " " + Quote((dir / "b.txt").string()) + " " +
                   Quote((dir / "c.txt").string()) + " :: && cd " + Quote(dir.string()) + " && zip -q d" + n +
                   ".zip d" + n + ".img && rm d" + n + ".img");
    }
    if (!ok) {
        std::fprintf(stderr, "cannot make the images (mkfs.fat, mtools, zip)\n");
        fs::remove_all(dir);
        return 1;
    }
    const Run arkiv = Arkiv(dir, images);
    // The run is only a measurement when it catalogued every disk.
    std::stringstream listing;
    listing << std::ifstream(dir / "out/ARKIV01.DAT").rdbuf();
    const std::string total = "Total file(s): " + std::string(10 - std::to_string(3 * images).size(), ' ') +
                              std::to_string(3 * images);
    if (listing.str().find(total) == std::string::npos) {
        std::fprintf(stderr, "ARKIV did not catalogue the %d disks:\n%s\n", images, listing.str().c_str());
        fs::remove_all(dir);
        return 1;
    }
    const Run arkivTwo = Arkiv(dir, 2);
    const std::string loop = "sh -c " + Quote("cd " + Quote(dir.string()) + " && for z in d*.zip; do unzip -p \"$z\" > t.img && mdir -i t.img :: > /dev/null || exit 1; done; rm -f t.img");
    const Run shell = Measure(loop, dir);
    std::printf("| What | Best of 3 | Peak memory |\n|---|---|---|\n");
    std::printf("| ARKIV, changer of %d zipped 1.44 MB images | %.3f s | %ld KB |\n", images, arkiv.seconds, arkiv.peakKb);
    std::printf("| ARKIV, changer of 2 of them | %.3f s | %ld KB |\n", arkivTwo.seconds, arkivTwo.peakKb);
    std::printf("| shell loop: unzip -p each image, mdir | %.3f s | %ld KB |\n", shell.seconds, shell.peakKb);
    std::printf("\nARKIV / loop: %.4f (goal at most 0.03); peak at %d images / at 2: %.2f\n",
                arkiv.seconds / shell.seconds, images, static_cast<double>(arkiv.peakKb) / static_cast<double>(arkivTwo.peakKb));
    fs::remove_all(dir);
    return 0;
}
