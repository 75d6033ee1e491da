// Writes the benchmark's five generated texts (bench_texts.h) and the mixed-bytes text
// into a folder, for the build-against-build byte check and for profiling by hand.
// Usage: make_texts <folder> [megabytes, default 40]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_texts.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_texts <folder> [megabytes]\n");
        return 2;
    }
    const size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 40;
    std::vector<bench_texts::KindInfo> kinds(bench_texts::kKinds.begin(), bench_texts::kKinds.end());
    kinds.push_back(bench_texts::kMixed);
    for (const auto& info : kinds) {
        const std::string path = std::string(argv[1]) + "/" + std::string(info.file);
        const size_t bytes = bench_texts::Generate(info.kind, path, megabytes * 1000u * 1000u);
        std::printf("%s %zu\n", path.c_str(), bytes);
    }
    return 0;
}
