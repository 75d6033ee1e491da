// Cataloguing a disk changer of 100 floppy images through the host platform, as ARKIV
// reads a disk (the IO.SYS probe and a search of all files, then a key for the next
// disk), against running mdir once per image. Needs mkfs.fat and mtools to build the
// images; built, not run, by CI.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"

namespace {

constexpr int kImages = 100;
constexpr int kFilesPerImage = 40;

bool Shell(const std::string& command)
{
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
}

// 100 images of 360 KiB with 40 files each and a hidden IO.SYS on every other one,
// their list, and 100 keys; made once, removed at exit.
struct ImageSet {
    ImageSet()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zdos-image-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        dir = pattern;
        std::filesystem::create_directory(dir + "/files");
        std::string files;
        for (int f = 0; f < kFilesPerImage; ++f) {
            const std::string name = dir + "/files/FILE" + std::to_string(f) + ".TXT";
            std::ofstream(name) << std::string(static_cast<size_t>(f * 37), 'x');
            files += " '" + name + "'";
        }
        std::ofstream list(dir + "/set.lst");
        for (int i = 0; i < kImages; ++i) {
            const std::string image = dir + "/d" + std::to_string(i) + ".img";
            ok = ok && Shell("mkfs.fat -C -F 12 '" + image + "' 360") && Shell("mcopy -m -i '" + image + "'" + files + " ::");
            if (i % 2 == 0)
                ok = ok && Shell("mcopy -i '" + image + "' '" + dir + "/files/FILE1.TXT' ::IO.SYS") &&
                     Shell("mattrib -i '" + image + "' +h +s ::IO.SYS");
            list << "d" << i << ".img\n";
            images[i] = image;
        }
        std::ofstream(dir + "/keys") << std::string(kImages, 'A');
    }
    ~ImageSet()
    {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::string images[kImages];
    bool ok = true;
};

ImageSet& Images()
{
    static ImageSet set;
    return set;
}

// One disk as ARKIV reads it: the probe, then every normal entry. Returns the entries.
int CaptureDisk(platform::Services os, std::array<uint8_t, 128>& transfer)
{
    platform::ExtendedFcb probe;
    probe.attribute = 0x06;
    (void)os.files.ParseFileName("A:IO.SYS", probe.fcb);
    benchmark::DoNotOptimize(os.files.SearchFirst(probe));
    platform::Fcb all;
    (void)os.files.ParseFileName("A:????????.???", all);
    int found = 0;
    for (auto r = os.files.SearchFirst(all); r == platform::SearchResult::Found; r = os.files.SearchNext(all)) {
        benchmark::DoNotOptimize(transfer[1]);
        ++found;
    }
    return found;
}

void BM_CatalogueChangerThroughPlatform(benchmark::State& state)
{
    ImageSet& set = Images();
    if (!set.ok) {
        state.SkipWithError("mkfs.fat or mtools missing");
        return;
    }
    int entries = 0;
    for (auto _ : state) {
        platform::host::HostSettings settings;
        settings.makePrinter = platform::host::HostPrinter::Make;
        settings.drives[0] = "@" + set.dir + "/set.lst";
        settings.drives[2] = set.dir;
        settings.inFd = ::open((set.dir + "/keys").c_str(), O_RDONLY);
        settings.outFd = ::open("/dev/null", O_WRONLY);
        settings.errorFd = settings.outFd;
        {
            platform::host::HostMachine machine(settings, platform::CommandTail{});
            platform::Services os = machine.Services();
            std::array<uint8_t, 128> transfer{};
            os.files.SetTransferAddress(transfer);
            os.events.CatchDiskErrors();
            entries = 0;
            for (int i = 0; i < kImages; ++i) {
                entries += CaptureDisk(os, transfer);
                (void)os.console.ReadKeyNoEcho();
            }
        }
        ::close(settings.inFd);
        ::close(settings.outFd);
    }
    state.counters["entries"] = entries;
    if (entries != kImages * kFilesPerImage)
        state.SkipWithError("not every entry was found");
}
BENCHMARK(BM_CatalogueChangerThroughPlatform)->Unit(benchmark::kMillisecond);

void BM_MdirOncePerImage(benchmark::State& state)
{
    ImageSet& set = Images();
    if (!set.ok) {
        state.SkipWithError("mkfs.fat or mtools missing");
        return;
    }
    for (auto _ : state)
        for (const auto& image : set.images)
            benchmark::DoNotOptimize(Shell("mdir -a -i '" + image + "' ::"));
}
BENCHMARK(BM_MdirOncePerImage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
