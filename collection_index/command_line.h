// The command line of zdos-index: a command, the catalogue, its arguments and the
// options (getopt_long, GNU style), and the texts of --help and --version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection_index/queries.h"
#include "collection_index/scanner.h"

namespace collection_index {

enum class Command : uint8_t { Scan, Find, Duplicates, Disks, Export, Merge, Help, Version };

struct CommandLine {
    Command command = Command::Help;
    std::string database;
    std::vector<std::string> arguments;  // scan's paths, merge's catalogues, find's pattern
    ScanOptions scan;
    FindQuery find;
    ExportForm form = ExportForm::Csv;
};

// The parsed line, or the one-line reason it is not one (a usage error, status 2).
struct ParsedLine {
    std::optional<CommandLine> line;
    std::string error;
};

ParsedLine ParseCommandLine(int argc, char** argv, unsigned cores);

// A size with an optional K, M or G (powers of 1024); nothing when it is not one.
std::optional<int64_t> ParseSize(std::string_view text);
// A date YYYY-MM-DD; nothing when it is not one.
bool IsDate(std::string_view text);

extern const std::string_view kUsage;
std::string VersionText();

}  // namespace collection_index
