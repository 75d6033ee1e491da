// End-to-end tests of the reading commands against the same questions asked of the
// database by the sqlite3 shell: find with DOS wildcards, a regex, size and date
// filters; export as CSV and as JSON lines; and the command line's statuses.
#include "tests/collection_index/collection_fixture.h"

namespace collection_index_tests {
namespace {

class QueryTest : public CollectionTest {
protected:
    void SetUp() override
    {
        MakeFiles();
        Sh("printf 'x' > readme; printf 'yy' > 'q,\"uote.txt'; touch -d '1999-09-09 09:09:08' readme;"
           " mkdir col; mkfs.fat -C col/one.img 1440 >/dev/null; mcopy -m -i col/one.img a.txt b.bin c.dat readme ::;"
           " mkfs.fat -C col/two.img 720 >/dev/null; mcopy -m -i col/two.img a.txt ::A.DOC; mcopy -m -i col/two.img b.bin ::BB.TXT;"
           " zip -q -X 'col/se,t\".zip' a.txt 'q,\"uote.txt'");
        ASSERT_EQ(Index({"scan", "db", "col"}).status, 0);
    }

    // The sqlite3 shell's answer: the find columns of the rows `where` selects, tab-separated.
    std::string Shell(const std::string& where)
    {
        return Sh("sqlite3 -separator \"$(printf '\\t')\" db \"SELECT h.path || d.chain, f.folder, f.name, f.size,"
                  " f.date, f.time, f.attribute_text, coalesce(f.sha256, '') FROM files f JOIN disks d ON d.id = f.disk"
                  " JOIN host_files h ON h.id = d.host_file WHERE h.complete AND (" + where +
                  ") ORDER BY h.path, d.chain, f.folder, f.name, f.id\"");
    }
};

TEST_F(QueryTest, FindGivesWhatTheSqliteShellSelects)
{
    struct Case {
        std::vector<std::string> args;
        std::string where;
    };
    const std::vector<Case> cases = {
        {{"*.TXT"}, "f.name LIKE '%.TXT'"},
        {{"*.*"}, "1"},
        {{"a.*"}, "f.name LIKE 'A.%'"},
        {{"?.TXT"}, "f.name GLOB '?.TXT'"},
        {{"README"}, "f.name = 'README'"},
        {{"*"}, "f.name NOT LIKE '%.%'"},
        {{"--regex", "^b+\\."}, "f.name GLOB 'B.*' OR f.name GLOB 'BB.*'"},
        {{"--min-size", "2", "--max-size", "68K", "*.*"}, "f.size BETWEEN 2 AND 69632"},
        {{"--after", "1995-06-07", "--before", "1999-09-09", "*.*"}, "f.date BETWEEN '1995-06-07' AND '1999-09-09'"},
        {{"--min-size", "1M", "*.*"}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::vector<std::string> args = {"find", "db"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const IndexRun find = Index(args);
        ASSERT_EQ(find.status, 0) << find.err;
        EXPECT_EQ(find.out, Shell(c.where));
    }
    EXPECT_NE(Shell("f.name LIKE '%.TXT'"), "");
}

TEST_F(QueryTest, ExportHoldsEveryFileOnceAsCsvAndAsJsonLines)
{
    const IndexRun csv = Index({"export", "db", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::string shell = Sh(
        "sqlite3 -csv -header -cmd '.separator , \"\\r\\n\"' db \"SELECT h.path || d.chain AS source, h.path AS host_path,"
        " nullif(d.chain, '') AS chain, f.folder, f.name,"
        " f.size, f.date, f.time, f.attribute_text AS attributes, f.dos_date, f.dos_time, f.attributes AS dos_attributes,"
        " CASE WHEN f.crc32 IS NULL THEN NULL ELSE printf('%08x', f.crc32) END AS crc32, f.sha256, f.method,"
        " CASE WHEN f.stored_crc32 IS NULL THEN NULL ELSE printf('%08x', f.stored_crc32) END AS stored_crc32, f.reason,"
        " h.machine FROM files f JOIN disks d ON d.id = f.disk JOIN host_files h"
        " ON h.id = d.host_file WHERE h.complete ORDER BY h.path, d.chain, f.folder, f.name, f.id\"");
    EXPECT_EQ(csv.out, shell);
    // A host name with a comma and a quote is quoted, its quote doubled.
    EXPECT_NE(csv.out.find(std::string("\"") + Path("col/se,t\"\".zip") + "\""), std::string::npos) << csv.out;
    EXPECT_EQ(csv.out.find(",\r\n"), std::string::npos);

    const IndexRun json = Index({"export", "db", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> rows = Lines(json.out);
    EXPECT_EQ(rows.size() + 1, Lines(csv.out).size());
    // Each line is one JSON object that python's json module reads, with its fields.
    const std::string checked = Sh("zdos_json=$(cat <<'EOF'\n" + json.out +
                                   "EOF\n); printf '%s\\n' \"$zdos_json\" | python3 -c 'import json, sys\n"
                                   "for line in sys.stdin:\n"
                                   "  o = json.loads(line); print(o[\"name\"], o[\"size\"], o[\"dos_date\"], o[\"crc32\"])'");
    const std::string want = Sh("sqlite3 -separator ' ' db \"SELECT f.name, f.size, f.dos_date, printf('%08x', f.crc32)"
                                " FROM files f JOIN disks d ON d.id = f.disk JOIN host_files h ON h.id = d.host_file"
                                " ORDER BY h.path, d.chain, f.folder, f.name, f.id\"");
    EXPECT_EQ(checked, want);
}

TEST_F(QueryTest, UsageErrorsEndWithStatusTwoAndHelpAndVersionWithZero)
{
    const IndexRun version = Index({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "zdos-index (zdos-utilities) " ZDOS_VERSION);
    const IndexRun help = Index({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zdos-index", 0), 0U);
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"scan"},
        {"scan", "db"},
        {"export", "db"},
        {"export", "db", "--csv", "--json"},
        {"find", "db"},
        {"find", "db", "--min-size", "lots", "*.*"},
        {"find", "db", "--after", "1999-9-9", "*.*"},
        {"find", "db", "--regex", "(", },
        {"find", "db", "A:B"},
        {"--jobs", "0", "scan", "db", "col"},
        {"--bogus", "disks", "db"},
        {"list", "db"},
        {"disks", "db", "extra"},
    };
    for (const auto& args : wrong) {
        const IndexRun run = Index(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]) << " " << run.err;
        EXPECT_NE(run.err.find("zdos-index: "), std::string::npos);
    }
    // A database that is no catalogue is a failure of the run, not of its line.
    Sh("printf 'not sqlite' > plain");
    EXPECT_EQ(Index({"disks", "plain"}).status, 1);
    EXPECT_EQ(Index({"disks", "absent"}).status, 1);
}

}  // namespace
}  // namespace collection_index_tests
