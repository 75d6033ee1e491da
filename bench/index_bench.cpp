// zdos-index on a collection as it is found: N zipped 1.44 MB floppies (three files
// each) scanned with hashes, with all cores and with --jobs 1, beside what a user does
// without it, a shell loop of unzip, mdir, mcopy and sha256sum over the same zips; a
// re-scan with nothing changed; and a find of one name in a catalogue grown to 1,000,000
// files by the sqlite3 shell. Peak memory through child_peak. Needs mkfs.fat, mtools, zip,
// unzip and sqlite3; built, not run, by CI. Usage: index_bench [images, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

double Seconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of `rounds` runs of `prepare` then `command` (prepare untimed).
double Best(const std::string& prepare, const std::string& command, int rounds = 3)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        if (!prepare.empty())
            Seconds(prepare);
        best = std::min(best, Seconds(command));
    }
    return best;
}

std::string PeakKb(const std::string& folder, const std::string& command)
{
    Seconds("rm -f " + folder + "/peak.db*; " CHILD_PEAK_BINARY " " + command + " 2>" + folder + "/peak >/dev/null");
    std::FILE* f = std::fopen((folder + "/peak").c_str(), "r");
    char line[64] = {};
    if (f != nullptr) {
        if (std::fgets(line, sizeof line, f) == nullptr)
            line[0] = '\0';
        std::fclose(f);
    }
    return std::string(line).substr(0, std::string(line).find('\n'));
}

}  // namespace

int main(int argc, char** argv)
{
    const int images = argc > 1 ? std::atoi(argv[1]) : 200;
    char pattern[] = "/tmp/index-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const std::string dir = pattern;
    const std::string index = ZDOS_INDEX_BINARY;
    Seconds("cd " + dir + " && export PATH=$PATH:/usr/sbin:/sbin && mkdir col && for i in $(seq 1 " +
            std::to_string(images) + "); do n=$(printf %04d $i); head -c 300000 /dev/urandom > big.bin;"
            " seq 1 $((i * 10)) > list.txt; printf 'disk %s\\n' $i > read.me; mkfs.fat -C d$n.img 1440 >/dev/null;"
            " mcopy -i d$n.img big.bin list.txt read.me ::; zip -q col/d$n.zip d$n.img; rm d$n.img; done");
    const std::string loop = "cd " + dir + " && for z in col/*.zip; do unzip -p $z > one.img;"
                             " mdir -/ -a -i one.img :: >/dev/null;"
                             " for f in $(mdir -b -i one.img ::); do mcopy -n -i one.img \"$f\" - | sha256sum; done;"
                             " done >/dev/null";
    const double shell = Best("", loop, 1);
    const double all = Best("rm -f " + dir + "/all.db*", index + " scan " + dir + "/all.db " + dir + "/col");
    const double one = Best("rm -f " + dir + "/one.db*", index + " scan --jobs 1 " + dir + "/one.db " + dir + "/col");
    const double rescan = Best("", index + " scan " + dir + "/all.db " + dir + "/col");
    const std::string peakAll = PeakKb(dir, index + " scan " + dir + "/peak.db " + dir + "/col");
    const std::string peakOne = PeakKb(dir, index + " scan --jobs 1 " + dir + "/peak.db " + dir + "/col");
    // 1,000,000 files: the scanned rows, then copies of the first disk's rows under new names.
    Seconds("cd " + dir + " && cp all.db big.db && sqlite3 big.db \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL"
            " SELECT i + 1 FROM n WHERE i < 1000000 - (SELECT count(*) FROM files)) INSERT INTO files(disk, folder,"
            " name, name11, size, dos_date, dos_time, attributes, date, time, attribute_text)"
            " SELECT 1, '\\\\', printf('F%07d.DAT', i), printf('F%07dDAT', i), i, 0, 0, 32, '1980-00-00',"
            " '00:00:00', '-----A' FROM n\"");
    const double find = Best("", index + " find " + dir + "/big.db F0123456.DAT >/dev/null", 5);
    const double findWild = Best("", index + " find " + dir + "/big.db 'F012345?.*' >/dev/null", 5);
    std::printf("| %d zipped floppies, 3 files each | seconds | of the loop |\n|---|---|---|\n", images);
    std::printf("| shell loop: unzip, mdir, mcopy, sha256sum | %.3f | 1 |\n", shell);
    std::printf("| zdos-index scan, all cores | %.3f | %.4f |\n", all, all / shell);
    std::printf("| zdos-index scan --jobs 1 | %.3f | %.4f |\n", one, one / shell);
    std::printf("| re-scan, nothing changed | %.3f | %.4f of the first scan |\n", rescan, rescan / all);
    std::printf("| find of one name, 1,000,000 files | %.4f | |\n", find);
    std::printf("| find of F012345?.*, 1,000,000 files | %.4f | |\n", findWild);
    std::printf("\nPeak memory: %s KB with all cores, %s KB with --jobs 1\n", peakAll.c_str(), peakOne.c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
