// The generated inputs of the print benchmarks and of the build-against-build byte check
// (bench/diff_builds.sh): five kinds of text, each the same bytes on every run for the
// same size. Used by compare_bench and make_texts; member_bench takes its members' text
// from here too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace bench_texts {

enum class Kind : uint8_t { Generated, ShortCrLf, Wrapping, TabbedSource, Tiny, Mixed };

struct KindInfo {
    Kind kind;
    std::string_view file;   // 8.3 name on the benchmark drive
    std::string_view what;   // for the table
};

inline constexpr std::array<KindInfo, 5> kKinds = {{
    {Kind::Generated, "BIG.TXT", "generated text"},
    {Kind::ShortCrLf, "SHORT.TXT", "short CRLF lines (0-40)"},
    {Kind::Wrapping, "WRAP.TXT", "wrapping lines (100-240)"},
    {Kind::TabbedSource, "SOURCE.TXT", "tab-indented source"},
    {Kind::Tiny, "TINY.TXT", "lines of 1-5 characters"},
}};
// Not benchmarked, but checked build against build: every byte value, weighted towards
// the ones the reader and the fitter treat apart (tabs, CR, LF, NUL, controls, 80h-FFh,
// long runs), with 1Ah kept out so that the whole text is read.
inline constexpr KindInfo kMixed = {Kind::Mixed, "MIXED.TXT", "mixed bytes"};

class Random {
public:
    explicit Random(uint32_t seed) : seed(seed) {}
    uint32_t Next() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t seed;
};

// Words of 1 to 10 letters, separated by blanks and now and then a tab, up to `length`.
inline void Words(std::string& out, Random& r, uint32_t length, uint32_t tabOneIn)
{
    const size_t start = out.size();
    while (out.size() - start < length) {
        if (tabOneIn != 0 && r.Below(tabOneIn) == 0)
            out += '\t';
        for (uint32_t i = 0, word = 1 + r.Below(10); i < word; ++i)
            out += static_cast<char>('a' + r.Below(26));
        out += ' ';
    }
}

// One line of the kind, with its line end.
inline void Line(Kind kind, std::string& out, Random& r, uint64_t number)
{
    switch (kind) {
    case Kind::Generated:
        // Lines of 0 to about 130 characters and every 50th a long one of 250 to 400.
        Words(out, r, number % 50 == 49 ? 250 + r.Below(150) : r.Below(130), 9);
        out += "\r\n";
        return;
    case Kind::ShortCrLf:
        Words(out, r, r.Below(41), 0);
        if (out.size() >= 1 && out.back() == ' ' && r.Below(2) == 0)
            out.pop_back();
        out += "\r\n";
        return;
    case Kind::Wrapping:
        Words(out, r, 100 + r.Below(141), 12);
        out += "\r\n";
        return;
    case Kind::TabbedSource: {
        // Blocks of statements indented by tabs, an aligned comment now and then, blank
        // lines between blocks; Unix line ends.
        static constexpr std::array<std::string_view, 8> kTokens = {
            "if (", "value", " = ", "count", "->next", "return ", "buffer[i]", ");"};
        if (r.Below(12) == 0) {
            out += '\n';
            return;
        }
        for (uint32_t i = 0, depth = r.Below(5); i < depth; ++i)
            out += '\t';
        for (uint32_t i = 0, n = 2 + r.Below(8); i < n; ++i)
            out += kTokens[r.Below(kTokens.size())];
        if (r.Below(4) == 0) {
            out += "\t\t/* ";
            Words(out, r, 10 + r.Below(20), 0);
            out += "*/";
        }
        out += '\n';
        return;
    }
    case Kind::Mixed: {
        for (uint32_t i = 0, n = r.Below(12); i < n; ++i) {
            const uint32_t pick = r.Below(20);
            if (pick < 8)
                Words(out, r, r.Below(30), 0);
            else if (pick < 10)
                out += '\t';
            else if (pick < 11)
                out += '\r';
            else if (pick < 12)
                out += '\0';
            else if (pick < 14)
                out += static_cast<char>(0x80 + r.Below(128));
            else if (pick < 15)
                out += static_cast<char>(1 + r.Below(0x19));  // 01h-19h
            else if (pick < 16)
                out += static_cast<char>(0x1B + r.Below(5));  // 1Bh-1Fh
            else if (pick < 17)
                out += std::string(r.Below(300), 'w');
            else if (pick < 18)
                out += std::string(r.Below(40), '\t');
            else
                out += static_cast<char>(0x20 + r.Below(96));
        }
        out += r.Below(3) == 0 ? "\n" : "\r\n";
        return;
    }
    case Kind::Tiny:
        for (uint32_t i = 0, n = 1 + r.Below(5); i < n; ++i)
            out += static_cast<char>('a' + r.Below(26));
        out += '\n';
        return;
    }
}

// Writes about `bytes` bytes of the kind to `path`; returns the bytes written.
inline size_t Generate(Kind kind, const std::string& path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    Random r(12345 + static_cast<uint32_t>(kind));
    size_t written = 0;
    for (uint64_t number = 0; written + chunk.size() < bytes; ++number) {
        Line(kind, chunk, r, number);
        if (chunk.size() > (1u << 20)) {
            out << chunk;
            written += chunk.size();
            chunk.clear();
        }
    }
    out << chunk;
    return written + chunk.size();
}

// A small text file of about `bytes` bytes, as the archive benchmarks' members are: the
// generated text's lines of words, so that each member compresses as text does (a
// member of one repeated letter deflates to a few bytes and hides the cost of looking
// into it).
inline std::string MemberText(Random& r, size_t bytes)
{
    std::string out;
    for (uint64_t number = 0; out.size() < bytes; ++number)
        Line(Kind::Generated, out, r, number);
    out.resize(bytes);
    return out;
}

}  // namespace bench_texts
