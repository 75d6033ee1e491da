// The commands that read a catalogue: find, duplicates, disks, export and merge. Each
// writes its lines to `out` and reads only rows of host files marked complete. Every
// value a user gives reaches SQL as a bound parameter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace collection_index {

struct FindQuery {
    std::string pattern;  // DOS wildcards on 8.3 names, or a POSIX extended regex with `regex`
    bool regex = false;
    std::optional<int64_t> minSize, maxSize;
    std::optional<std::string> after, before;  // YYYY-MM-DD, both ends included
};

enum class ExportForm : uint8_t { Csv, Json };

// Each returns the number of lines of results; throws SqlError, or
// std::invalid_argument for a pattern that is none.
uint64_t Find(const std::string& database, const FindQuery& query, std::FILE* out);
uint64_t Duplicates(const std::string& database, std::FILE* out);
uint64_t ListDisks(const std::string& database, std::FILE* out);
uint64_t Export(const std::string& database, ExportForm form, std::FILE* out);
// Adds the complete host files of each other catalogue: a host file (machine and path)
// that both hold is kept as the one scanned last.
void Merge(const std::string& database, const std::vector<std::string>& others);

// An 8.3 pattern (`*.TXT`, `D??.IMG`) as the GLOB pattern of the stored 11 name bytes;
// nothing when it is not one.
std::optional<std::string> DosPatternGlob(const std::string& pattern);

}  // namespace collection_index
