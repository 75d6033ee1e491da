// The printer bytes of whole runs over generated texts that reach every path of the
// reader, the fitter and the composer: every control byte, every width class, tabs at
// every column, the bytes from 80h up, 1Ah, CR and NUL at every place of a record,
// under the controls that change the layout. Each run's bytes are compared by digest
// with the digests recorded from the byte-by-byte reader and fitter that came before the
// block copies, so that a change of speed can never change a byte.
// FOLIOS_RECORD_DIGESTS=1 prints the table instead of checking it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/print_utility/run_rig.h"

namespace print_utility {
namespace {

using testing_support::RunRig;

class Random {
public:
    explicit Random(uint32_t seed) : seed(seed) {}
    uint32_t Below(uint32_t n) { return (seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF) % n; }

private:
    uint32_t seed;
};

// 64-bit FNV-1a: enough to tell one byte stream from another.
uint64_t Digest(const std::string& bytes)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string Letters(size_t n, char from = 'a')
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(from + i % 26);
    return s;
}

// Every byte from 00h to 1Fh but LF and 1Ah, at a column that moves from line to line.
std::string Controls()
{
    std::string t;
    for (int c = 0; c < 0x20; ++c) {
        if (c == '\n' || c == 0x1A)
            continue;
        for (size_t at : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 40u, 87u, 88u, 95u, 96u, 120u}) {
            t += Letters(at);
            t += static_cast<char>(c);
            t += Letters(30, 'A');
            t += "\r\n";
        }
    }
    return t;
}

// Lines of every width class: empty, 1-8, 9-95, 96 and around it, and 250 and more.
std::string Widths()
{
    std::string t;
    for (size_t n : {0u, 1u, 2u, 5u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 79u, 80u, 81u, 86u,
                     87u, 88u, 89u, 94u, 95u, 96u, 97u, 98u, 127u, 128u, 129u, 183u, 184u, 191u, 192u, 226u, 249u,
                     250u, 251u, 252u, 300u, 500u, 750u, 751u, 1000u}) {
        t += Letters(n);
        t += "\r\n";
    }
    return t;
}

// A tab at every column from 0 to 130, one and two in a row, text behind.
std::string Tabs()
{
    std::string t;
    for (size_t at = 0; at <= 130; ++at) {
        t += Letters(at) + "\tx\r\n";
        t += Letters(at) + "\t\t" + Letters(20) + "\n";
    }
    t += std::string(250, '\t') + "\r\n";
    t += std::string(100, '\t') + Letters(100) + "\t\r\n";
    return t;
}

// The bytes from 7Fh to FFh, alone, in runs that cross the width, and among letters.
std::string HighBytes()
{
    std::string t;
    for (int c = 0x7F; c <= 0xFF; ++c)
        t += Letters(static_cast<size_t>(c % 100)) + static_cast<char>(c) + Letters(20) + "\r\n";
    for (size_t n : {15u, 16u, 17u, 96u, 100u, 250u})
        t += std::string(n, '\xE9') + "\r\n";
    for (size_t n : {90u, 95u, 96u, 200u}) {
        std::string mixed;
        for (size_t i = 0; i < n; ++i)
            mixed += i % 3 == 0 ? '\x80' : static_cast<char>('a' + i % 26);
        t += mixed + "\r\n";
    }
    return t;
}

// CR and NUL at every place of a record, runs of them, CR without LF, LF CR, a record
// that ends with CR or NUL, and a partial last record.
std::string CrAndNul()
{
    std::string t;
    for (size_t at = 0; at < 140; ++at) {
        std::string line = Letters(at) + "\r" + Letters(10) + std::string(1, '\0') + Letters(5);
        t += line + (at % 2 == 0 ? "\r\n" : "\n");
    }
    for (size_t pad = 0; pad < 20; ++pad) {
        // Brings the next CR LF, NUL run or CR CR LF to the end of a record.
        t += Letters((128 - t.size() % 128 + 126 + pad) % 128);
        t += pad % 3 == 0 ? "\r\n" : (pad % 3 == 1 ? std::string(3, '\0') + "\n" : "\r\r\n");
    }
    t += "\n\r\r\n\r\n\n" + std::string(40, '\0') + "\n" + Letters(300) + "\r" + Letters(50) + "\n\rab\r";
    t += "last line without a line feed";
    t += std::string(5, '\0');
    return t;
}

// 1Ah in the middle of a line, after a CR, and the text behind it that is never read.
std::string EndOfText(size_t at)
{
    std::string t = Widths().substr(0, 2000);
    t += Letters(at) + std::string(at % 2 == 0 ? "" : "\r") + "\x1A" + "never\r\n";
    return t;
}

// Random bytes with many of the bytes that matter, over many records.
std::string Mixed(uint32_t seed, size_t bytes)
{
    Random r(seed);
    std::string t;
    while (t.size() < bytes) {
        const uint32_t pick = r.Below(100);
        if (pick < 60)
            t += static_cast<char>(0x20 + r.Below(95));
        else if (pick < 70)
            t += ' ';
        else if (pick < 77)
            t += '\t';
        else if (pick < 83)
            t += "\r\n";
        else if (pick < 86)
            t += '\n';
        else if (pick < 89)
            t += '\r';
        else if (pick < 91)
            t += '\0';
        else if (pick < 95)
            t += static_cast<char>(0x80 + r.Below(128));
        else if (pick < 97)
            t += static_cast<char>(1 + r.Below(0x1F));
        else if (pick < 98)
            t += Letters(100 + r.Below(200));
        else {
            // The fill first, then the count: the order the digests were recorded in.
            const char fill = r.Below(2) == 0 ? '\t' : 'w';
            t += std::string(r.Below(40), fill);
        }
    }
    for (char& c : t) {
        if (c == 0x1A)
            c = 'z';
    }
    return t;
}

struct Text {
    const char* name;
    std::string contents;
};

std::vector<Text> Texts()
{
    return {
        {"CONTROLS.TXT", Controls()},
        {"WIDTHS.TXT", Widths()},
        {"TABS.TXT", Tabs()},
        {"HIGH.TXT", HighBytes()},
        {"CRNUL.TXT", CrAndNul()},
        {"EOT1.TXT", EndOfText(7)},
        {"EOT2.TXT", EndOfText(130)},
        {"MIXED1.TXT", Mixed(1, 60000)},
        {"MIXED2.TXT", Mixed(2, 60000)},
    };
}

// The controls that change the layout, the pages or the form feeds.
const char* const kTails[] = {
    "",
    "/nln",
    "/nf",
    "/pf66:80",
    "/pf60:66",
    "/pf60:56",
    "/pf60:0",
    "/pf60:1",
    "/pf60:8",
    "/pf60:9",
    "/pf60:17",
    "/pf60:250",
    "/pf60:65535",
    "/nln /pf60:8",
    "/nln /pf60:40",
    "/pf3",
    "/pf4:20",
    "/pf5:40",
    "/pf0",
    "/rl10:200",
    "/rl300",
    "/rp2:5",
    "/rp3 /pf4:30",
    "/nf /rp2:3 /pf10",
};

// Recorded from the byte-by-byte reader and fitter, one row per text, one digest per tail
// in the order of kTails, then one for all texts printed by a wildcard.
const uint64_t kRecorded[][std::size(kTails) + 1] = {
#include "tests/print_utility/printer_bytes_digests.inc"
};

TEST(PrinterBytes, EveryTextUnderEveryControlPrintsTheRecordedBytes)
{
    const std::vector<Text> texts = Texts();
    const bool record = std::getenv("FOLIOS_RECORD_DIGESTS") != nullptr;
    ASSERT_TRUE(record || std::size(kRecorded) == texts.size());
    for (size_t t = 0; t < texts.size(); ++t) {
        if (record)
            std::printf("    {");
        for (size_t k = 0; k <= std::size(kTails); ++k) {
            RunRig rig;
            std::string tail;
            if (k < std::size(kTails)) {
                rig.Add(texts[t].name, texts[t].contents);
                tail = std::string(kTails[k]) + " " + texts[t].name;
            } else {
                // All texts one after the other, under the tail of this row.
                for (const Text& each : texts)
                    rig.Add(each.name, each.contents);
                tail = std::string(kTails[t % std::size(kTails)]) + " *.TXT";
            }
            rig.Run(tail);
            const uint64_t digest = Digest(rig.Printed());
            if (record)
                std::printf("0x%016llxull,%s", static_cast<unsigned long long>(digest), k % 4 == 3 ? "\n     " : " ");
            else
                EXPECT_EQ(digest, kRecorded[t][k]) << texts[t].name << " with \"" << tail << "\"";
        }
        if (record)
            std::printf("},\n");
    }
}

}  // namespace
}  // namespace print_utility
