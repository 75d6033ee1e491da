// The reading commands (queries.h). A DOS pattern becomes a GLOB over the 11 stored
// name bytes (each '?' one byte, '*' the rest of its part), so the name11 index serves
// a name without wildcards or with a fixed start; a regex is a REGEXP through a
// function registered here (the C library's POSIX extended expressions), matched
// against NAME.EXT without regard to case.
#include "collection_index/queries.h"

#include <regex.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "collection_index/catalogue.h"
#include "platform/fcb_name.h"
#include "platform/host/names/code_page.h"

namespace collection_index {

namespace {

// What a file's row is shown with in find and export, in this column order.
constexpr const char* kFileColumns =
    "h.path || d.chain, h.path, d.chain, f.folder, f.name, f.size, f.date, f.time, f.attribute_text,"
    " f.dos_date, f.dos_time, f.attributes, f.crc32, f.sha256, f.method, f.stored_crc32, f.reason, h.machine";
constexpr const char* kFileJoin =
    " FROM files f JOIN disks d ON d.id = f.disk JOIN host_files h ON h.id = d.host_file WHERE h.complete";
constexpr const char* kFileOrder = " ORDER BY h.path, d.chain, f.folder, f.name, f.id";

// A compiled POSIX extended expression (regcomp), freed once.
class CompiledRegex {
public:
    explicit CompiledRegex(const char* pattern)
        : error(regcomp(&compiled, pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB))
    {
    }
    ~CompiledRegex()
    {
        if (error == 0)
            regfree(&compiled);
    }
    CompiledRegex(const CompiledRegex&) = delete;
    CompiledRegex& operator=(const CompiledRegex&) = delete;
    bool Matches(const char* text) const { return regexec(&compiled, text, 0, nullptr, 0) == 0; }
    // Why the pattern is none; empty when it compiled.
    std::string Error() const
    {
        if (error == 0)
            return "";
        char text[256];
        regerror(error, &compiled, text, sizeof text);
        return text;
    }

private:
    regex_t compiled{};
    int error;
};

void RegexpFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    auto* compiled = static_cast<CompiledRegex*>(sqlite3_get_auxdata(context, 0));
    if (compiled == nullptr) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        auto made = std::make_unique<CompiledRegex>(text != nullptr ? text : "");
        if (!made->Error().empty()) {
            sqlite3_result_error(context, made->Error().c_str(), -1);
            return;
        }
        sqlite3_set_auxdata(context, 0, made.release(), [](void* p) { delete static_cast<CompiledRegex*>(p); });
        compiled = static_cast<CompiledRegex*>(sqlite3_get_auxdata(context, 0));
        if (compiled == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    const auto* subject = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
    sqlite3_result_int(context, subject != nullptr && compiled->Matches(subject) ? 1 : 0);
}

std::string Hex8(int64_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(value));
    return text;
}

// A column as text: empty for NULL, CRC-32 words in hex.
std::string Field(const Statement& s, int column)
{
    if (s.IsNull(column))
        return "";
    const std::string name = s.Name(column);
    if (name == "crc32" || name == "stored_crc32")
        return Hex8(s.Int(column));
    return s.Text(column);
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A JSON string: controls escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool valid = length != 0 && i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            out += valid ? text.substr(i, length) : "\xEF\xBF\xBD";
            i += valid ? length : 1;
        }
    }
    return out + "\"";
}

Database OpenForReading(const std::string& database)
{
    Database db = OpenCatalogue(database, false);
    if (sqlite3_create_function_v2(db.Get(), "regexp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, RegexpFunction,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        db.Fail("regexp");
    return db;
}

// The line find prints of a row: source, folder, name, size, date, time, attributes, SHA-256.
void PrintFileLine(const Statement& s, std::FILE* out)
{
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", Field(s, 0).c_str(), Field(s, 3).c_str(),
                 Field(s, 4).c_str(), Field(s, 5).c_str(), Field(s, 6).c_str(), Field(s, 7).c_str(),
                 Field(s, 8).c_str(), Field(s, 13).c_str());
}

}  // namespace

std::optional<std::string> DosPatternGlob(const std::string& pattern)
{
    std::string bytes;
    platform::host::DefaultCodePage().FromUtf8(pattern, bytes, '_');
    for (char& c : bytes)
        c = static_cast<char>(platform::host::DefaultCodePage().Upper(static_cast<uint8_t>(c)));
    if (bytes.empty() || bytes.find_first_of(":\\/") != std::string::npos)
        return std::nullopt;
    platform::Fcb fcb;
    if (platform::ParseFileNameText(bytes, 0, fcb) == platform::ParseResult::BadDrive)
        return std::nullopt;
    const platform::DirName name = fcb.Name();
    std::string glob;
    for (uint8_t b : name) {
        std::string one;
        platform::host::DefaultCodePage().ToUtf8(std::span<const uint8_t>(&b, 1), one);
        if (one == "*" || one == "[" || one == "]")
            glob += "[" + one + "]";
        else
            glob += one;
    }
    return glob;
}

uint64_t Find(const std::string& database, const FindQuery& query, std::FILE* out)
{
    Database db = OpenForReading(database);
    std::string sql = std::string("SELECT ") + kFileColumns + kFileJoin;
    std::string glob;
    if (query.regex) {
        const CompiledRegex check(query.pattern.c_str());
        if (!check.Error().empty())
            throw std::invalid_argument("invalid regular expression '" + query.pattern + "': " + check.Error());
        sql += " AND f.name REGEXP ?1";
    } else {
        const auto made = DosPatternGlob(query.pattern);
        if (!made)
            throw std::invalid_argument("not an 8.3 name pattern: " + query.pattern);
        glob = *made;
        sql += " AND f.name11 GLOB ?1";
    }
    sql += " AND (?2 IS NULL OR f.size >= ?2) AND (?3 IS NULL OR f.size <= ?3)";
    sql += " AND (?4 IS NULL OR f.date >= ?4) AND (?5 IS NULL OR f.date <= ?5)";
    sql += kFileOrder;
    Statement s(db, sql.c_str());
    s.Bind(std::string_view(query.regex ? query.pattern : glob)).Bind(query.minSize).Bind(query.maxSize);
    s.BindText(query.after).BindText(query.before);
    uint64_t lines = 0;
    for (; s.Step(); ++lines)
        PrintFileLine(s, out);
    return lines;
}

uint64_t Duplicates(const std::string& database, std::FILE* out)
{
    Database db = OpenForReading(database);
    uint64_t groups = 0;
    // Files: a group per content held more than once, the largest content first.
    Statement files(db, (std::string("SELECT ") + kFileColumns +
                         ", count(*) OVER (PARTITION BY f.sha256) AS copies" + kFileJoin +
                         " AND f.sha256 IS NOT NULL ORDER BY f.size DESC, f.sha256, h.path, d.chain, f.folder, f.name")
                            .c_str());
    std::string group;
    while (files.Step()) {
        if (files.Int(18) < 2)
            continue;
        if (files.Text(13) != group) {
            group = files.Text(13);
            std::fprintf(out, "%sfile %s, %s bytes, %lld copies\n", groups++ > 0 ? "\n" : "", group.c_str(),
                         files.Text(5).c_str(), static_cast<long long>(files.Int(18)));
        }
        std::fprintf(out, "\t%s\t%s\t%s\n", files.Text(0).c_str(), files.Text(3).c_str(), files.Text(4).c_str());
    }
    // Disks: the same whole image, wherever it lies and in whatever form.
    Statement disks(db,
                    "SELECT h.path || d.chain, d.sha256, d.total_bytes, count(*) OVER (PARTITION BY d.sha256)"
                    " FROM disks d JOIN host_files h ON h.id = d.host_file WHERE h.complete AND d.sha256 IS NOT NULL"
                    " ORDER BY d.total_bytes DESC, d.sha256, h.path, d.chain");
    group.clear();
    while (disks.Step()) {
        if (disks.Int(3) < 2)
            continue;
        if (disks.Text(1) != group) {
            group = disks.Text(1);
            std::fprintf(out, "%sdisk %s, %s bytes, %lld copies\n", groups++ > 0 ? "\n" : "", group.c_str(),
                         disks.Text(2).c_str(), static_cast<long long>(disks.Int(3)));
        }
        std::fprintf(out, "\t%s\n", disks.Text(0).c_str());
    }
    return groups;
}

uint64_t ListDisks(const std::string& database, std::FILE* out)
{
    Database db = OpenForReading(database);
    Statement s(db,
                "SELECT h.path || d.chain, d.format, d.label, d.serial, d.media, d.total_bytes, d.free_bytes,"
                " d.file_count, d.file_bytes, d.reason"
                " FROM disks d JOIN host_files h ON h.id = d.host_file WHERE h.complete ORDER BY h.path, d.chain");
    uint64_t lines = 0;
    for (; s.Step(); ++lines) {
        std::string serial, media;
        if (!s.IsNull(3)) {
            char text[10];
            const auto v = static_cast<unsigned>(s.Int(3));
            std::snprintf(text, sizeof text, "%04X-%04X", v >> 16, v & 0xFFFF);
            serial = text;
        }
        if (!s.IsNull(4)) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(s.Int(4)) & 0xFF);
            media = text;
        }
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", s.Text(0).c_str(), s.Text(1).c_str(),
                     s.Text(2).c_str(), serial.c_str(), media.c_str(), s.Text(5).c_str(), s.Text(6).c_str(),
                     s.Text(7).c_str(), s.Text(8).c_str(), s.Text(9).c_str());
    }
    return lines;
}

uint64_t Export(const std::string& database, ExportForm form, std::FILE* out)
{
    static constexpr const char* kNames[] = {"source", "host_path", "chain", "folder", "name", "size",
                                             "date", "time", "attributes", "dos_date", "dos_time",
                                             "dos_attributes", "crc32", "sha256", "method", "stored_crc32",
                                             "reason", "machine"};
    constexpr int kCount = 18;
    Database db = OpenForReading(database);
    Statement s(db, (std::string("SELECT ") + kFileColumns + kFileJoin + kFileOrder).c_str());
    if (form == ExportForm::Csv) {
        for (int i = 0; i < kCount; ++i)
            std::fprintf(out, "%s%s", i > 0 ? "," : "", kNames[i]);
        std::fputs("\r\n", out);
    }
    uint64_t rows = 0;
    for (; s.Step(); ++rows) {
        for (int i = 0; i < kCount; ++i) {
            const std::string value = Field(s, i);
            if (form == ExportForm::Csv) {
                std::fprintf(out, "%s%s", i > 0 ? "," : "", CsvField(value).c_str());
                continue;
            }
            const bool number = !s.IsNull(i) && s.Type(i) == SQLITE_INTEGER && i != 12 && i != 15;
            std::fprintf(out, "%s%s:%s", i > 0 ? "," : "{", JsonString(kNames[i]).c_str(),
                         s.IsNull(i) ? "null" : number ? value.c_str() : JsonString(value).c_str());
        }
        std::fputs(form == ExportForm::Csv ? "\r\n" : "}\n", out);
    }
    return rows;
}

void Merge(const std::string& database, const std::vector<std::string>& others)
{
    Database db = OpenCatalogue(database, true);
    struct stat self{};
    if (::stat(database.c_str(), &self) != 0)
        throw SqlError(database + ": cannot be found after its opening", SQLITE_CANTOPEN);
    for (const std::string& other : others) {
        // Merging a catalogue into itself would replace each host file by itself, gone.
        struct stat st{};
        if (::stat(other.c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino)
            throw std::invalid_argument(other + ": the catalogue itself");
        // The other catalogue is checked as one first (its schema and version).
        static_cast<void>(OpenCatalogue(other, false));
        Statement attach(db, "ATTACH DATABASE ? AS other");
        attach.Bind(std::string_view(other)).Run();
        db.Execute("BEGIN IMMEDIATE");
        db.Execute(
            "DELETE FROM main.host_files WHERE EXISTS(SELECT 1 FROM other.host_files o WHERE o.complete"
            " AND o.machine = host_files.machine AND o.path = host_files.path AND o.scanned_at >= host_files.scanned_at)");
        db.Execute(
            "CREATE TEMP TABLE taken AS SELECT o.id AS id FROM other.host_files o WHERE o.complete AND NOT EXISTS("
            "SELECT 1 FROM main.host_files m WHERE m.machine = o.machine AND m.path = o.path)");
        {
        Statement offsets(db, "SELECT (SELECT coalesce(max(id), 0) FROM main.host_files),"
                              " (SELECT coalesce(max(id), 0) FROM main.disks)");
        offsets.Step();
        const int64_t hostOffset = offsets.Int(0), diskOffset = offsets.Int(1);
        offsets.Reset();
        Statement hosts(db,
                        "INSERT INTO main.host_files SELECT id + ?1, machine, path, size, mtime_ns, inode, device,"
                        " scanned_at, complete FROM other.host_files WHERE id IN (SELECT id FROM temp.taken)");
        hosts.Bind(hostOffset).Run();
        Statement disks(db,
                        "INSERT INTO main.disks SELECT id + ?2, host_file + ?1, chain, format, label, serial, media,"
                        " cylinders, heads, sectors_per_track, bytes_per_sector, total_bytes, free_bytes, file_count,"
                        " file_bytes, sha256, reason FROM other.disks WHERE host_file IN (SELECT id FROM temp.taken)");
        disks.Bind(hostOffset).Bind(diskOffset).Run();
        Statement files(db,
                        "INSERT INTO main.files(disk, folder, name, name11, size, dos_date, dos_time, attributes, date,"
                        " time, attribute_text, crc32, sha256, method, stored_crc32, reason)"
                        " SELECT f.disk + ?1, f.folder, f.name, f.name11, f.size, f.dos_date, f.dos_time, f.attributes,"
                        " f.date, f.time, f.attribute_text, f.crc32, f.sha256, f.method, f.stored_crc32, f.reason"
                        " FROM other.files f JOIN other.disks d ON d.id = f.disk"
                        " WHERE d.host_file IN (SELECT id FROM temp.taken)");
        files.Bind(diskOffset).Run();
        }
        db.Execute("DROP TABLE temp.taken");
        db.Execute("COMMIT");
        db.Execute("DETACH DATABASE other");
    }
}

}  // namespace collection_index
