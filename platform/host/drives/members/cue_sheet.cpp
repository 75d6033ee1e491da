// The cue sheet reading of cue_sheet.h: line by line, keywords in either case, the file
// name quoted or bare. Only the commands that place the first data track are read.
#include "platform/host/drives/members/cue_sheet.h"

#include <climits>

namespace platform::host {
namespace {

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view NextWord(std::string_view& s)
{
    s = Trim(s);
    const size_t end = s.find_first_of(" \t");
    const std::string_view word = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
    return word;
}

// FILE "name with blanks" BINARY, or FILE name BINARY.
std::string_view FileName(std::string_view rest)
{
    rest = Trim(rest);
    if (!rest.empty() && rest.front() == '"') {
        const size_t close = rest.find('"', 1);
        return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
    }
    const size_t last = rest.find_last_of(" \t");
    return last == std::string_view::npos ? rest : Trim(rest.substr(0, last));
}

// mm:ss:ff in frames.
std::optional<uint64_t> Frames(std::string_view msf)
{
    uint64_t parts[3] = {0, 0, 0};
    size_t part = 0;
    for (char c : msf) {
        if (c == ':' && part < 2) {
            ++part;
        } else if (c >= '0' && c <= '9' && parts[part] < 1000000) {
            parts[part] = parts[part] * 10 + static_cast<uint64_t>(c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (part != 2)
        return std::nullopt;
    return (parts[0] * 60 + parts[1]) * 75 + parts[2];
}

uint32_t DataSectorBytes(std::string_view type)
{
    if (SameWord(type, "MODE1/2048") || SameWord(type, "MODE2/2048"))
        return 2048;
    if (SameWord(type, "MODE1/2352") || SameWord(type, "MODE2/2352"))
        return 2352;
    return 0;
}

}  // namespace

bool LooksLikeCueSheet(std::string_view text)
{
    bool file = false;
    bool track = false;
    for (const char c : text) {
        if (c == '\0')
            return false;
    }
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string_view word = NextWord(line);
        file = file || SameWord(word, "FILE");
        track = track || SameWord(word, "TRACK");
    }
    return file && track;
}

std::optional<CueTrack> FirstDataTrack(std::string_view text)
{
    std::string_view file;
    CueTrack found;
    bool inDataTrack = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string_view word = NextWord(line);
        if (SameWord(word, "FILE")) {
            file = FileName(line);
            inDataTrack = false;
        } else if (SameWord(word, "TRACK")) {
            (void)NextWord(line);
            found.sectorBytes = DataSectorBytes(NextWord(line));
            inDataTrack = found.sectorBytes != 0 && !file.empty();
        } else if (SameWord(word, "INDEX") && inDataTrack) {
            const std::string_view number = NextWord(line);
            if (number != "01" && number != "1")
                continue;
            const auto frames = Frames(NextWord(line));
            if (!frames)
                return std::nullopt;
            found.file.assign(file);
            found.startSector = *frames;
            return found;
        }
    }
    return std::nullopt;
}

CuePath CueFilePath(const std::string& sheetPath, std::string_view name)
{
    std::string n(name);
    // A sheet written on Windows names "C:\CDS\IMAGE.BIN" or "SUB\IMAGE.BIN": a drive
    // letter's path cannot be reached here, so its file is looked for beside the sheet.
    if (n.size() >= 2 && n[1] == ':')
        n = n.substr(n.find_last_of("\\:") + 1);
    for (char& c : n) {
        if (c == '\\')
            c = '/';
    }
    if (n.empty() || n.find('\0') != std::string::npos)
        return {};
    // The sheet's files come from its own folder: a sheet copied from elsewhere must not
    // lead the drive to any other file of the host.
    if (n.front() == '/')
        return {std::nullopt, "the cue sheet's FILE is an absolute path, outside its folder"};
    for (std::string_view rest = n; !rest.empty();) {
        const size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..")
            return {std::nullopt, "the cue sheet's FILE leads out of its folder by \"..\""};
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    const size_t slash = sheetPath.rfind('/');
    std::string full = slash == std::string::npos ? n : sheetPath.substr(0, slash + 1) + n;
    if (full.size() >= PATH_MAX)
        return {};
    return {std::move(full), {}};
}

}  // namespace platform::host
