// End-to-end tests of `zdos-index scan`: every file of every disk form the drives read
// found with the fields and content the forms' own tools give; the same content in
// several forms found as duplicates; damaged and hostile input recorded with a reason;
// links not followed out of a scanned folder; an archive on a disk read as a disk.
#include <algorithm>
#include <map>

#include "tests/collection_index/collection_fixture.h"
#include "tests/support/terminal_job.h"

namespace collection_index_tests {
namespace {

// What a file should be: from the form's own tool.
struct Expected {
    std::string size;
    std::string sha256;
    std::string date;  // YYYY-MM-DD, empty where the tool shows none to compare
    std::string time;  // HH:MM (or HH:MM:SS where the tool gives seconds)
};

// The lines of `find` (source, folder, name, size, date, time, attributes, SHA-256) of
// one source, by FOLDER|NAME.
std::map<std::string, std::vector<std::string>> FoundOn(const std::string& findOutput, const std::string& source)
{
    std::map<std::string, std::vector<std::string>> found;
    std::istringstream in(findOutput);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() >= 7 && fields[0] == source)
            found[fields[1] + "|" + fields[2]] = fields;
    }
    return found;
}

class ScanTest : public CollectionTest {
protected:
    // The files of a FAT image as `mdir -a` lists its root, their content from mcopy.
    std::map<std::string, Expected> FromMdir(const std::string& image)
    {
        std::map<std::string, Expected> files;
        const char* row = "^(.{8}) (.{3}) +([0-9]+|<DIR>) +([0-9]{4}-[0-9]{2}-[0-9]{2}) +([0-9]+):([0-9]{2})";
        std::string folder = "\\";
        for (const std::string& line : Lines(Sh("mdir -/ -a -i " + image + " ::"))) {
            if (line.rfind("Directory for ::/", 0) == 0) {
                folder = std::string("\\") + line.substr(17);
                for (char& c : folder)
                    c = c == '/' ? '\\' : c;
                continue;
            }
            const auto m = MatchEre(row, line);
            if (!m || (*m)[1][0] == '.')
                continue;
            std::string name = TrimRight((*m)[1]);
            const std::string ext = TrimRight((*m)[2]);
            if (!ext.empty())
                name += "." + ext;
            // mdir shows a name in the lower case that the entry's case bits ask for; the
            // entry's own bytes are upper case.
            std::string upper = name;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string hour = ((*m)[5].size() == 1 ? "0" : "") + (*m)[5];
            const bool isFolder = (*m)[3] == "<DIR>";
            Expected e{isFolder ? "0" : (*m)[3], "", (*m)[4], hour + ":" + (*m)[6]};
            std::string mtoolsPath = folder.size() > 1 ? folder.substr(1) + "/" + name : name;
            for (char& c : mtoolsPath)
                c = c == '\\' ? '/' : c;
            if (!isFolder)
                e.sha256 = Sh("mcopy -n -i " + image + " ::" + mtoolsPath + " - | sha256sum | cut -c1-64").substr(0, 64);
            files[folder + "|" + upper] = e;
        }
        return files;
    }

    // A member path (a/b/c.txt, '/' between folders) as the FOLDER|NAME key of find's
    // lines: folders and names in upper case, as the drives' short names are.
    static std::string MemberKey(std::string path)
    {
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        for (char& c : path)
            c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t cut = path.rfind('\\');
        if (cut == std::string::npos)
            return "\\|" + path;
        return std::string("\\") + path.substr(0, cut) + "|" + path.substr(cut + 1);
    }

    // The members of a zip as `unzip -ZT` lists them, their content from unzip -p.
    std::map<std::string, Expected> FromZipinfo(const std::string& zip)
    {
        std::map<std::string, Expected> files;
        const char* row = "^([-d])[^ ]+ +[^ ]+ +[^ ]+ +([0-9]+) +[^ ]+ +[^ ]+ +([0-9]{4})([0-9]{2})([0-9]{2})"
                          "\\.([0-9]{2})([0-9]{2})([0-9]{2}) (.+)$";
        for (const std::string& line : Lines(Sh("unzip -ZT " + zip))) {
            const auto m = MatchEre(row, line);
            if (!m)
                continue;
            const std::string& name = (*m)[9];
            if ((*m)[1] == "d") {
                files[MemberKey(name)] = {"0", "", "", ""};
                continue;
            }
            const std::string sha = Sh("unzip -p " + zip + " " + name + " | sha256sum | cut -c1-64").substr(0, 64);
            files[MemberKey(name)] = {(*m)[2], sha, (*m)[3] + "-" + (*m)[4] + "-" + (*m)[5],
                                      (*m)[6] + ":" + (*m)[7] + ":" + (*m)[8]};
        }
        return files;
    }

    // The files and folders of an ISO 9660 image as `isoinfo -l` lists them, their content
    // from isoinfo -x.
    std::map<std::string, Expected> FromIsoinfo(const std::string& iso)
    {
        std::map<std::string, Expected> files;
        const char* row = "^([-d])[^ ]+ +[0-9]+ +[0-9]+ +[0-9]+ +([0-9]+) .*\\]  ([^; ]+)(;1)? *$";
        std::string folder = "/";
        for (const std::string& line : Lines(Sh("isoinfo -l -i " + iso))) {
            if (line.rfind("Directory listing of ", 0) == 0) {
                folder = line.substr(21);
                continue;
            }
            const auto m = MatchEre(row, line);
            if (!m || (*m)[3] == "." || (*m)[3] == "..")
                continue;
            const std::string path = folder.substr(1) + (*m)[3];
            if ((*m)[1] == "d") {
                files[MemberKey(path)] = {"0", "", "", ""};
                continue;
            }
            const std::string sha =
                Sh("isoinfo -i " + iso + " -x '/" + path + ";1' | sha256sum | cut -c1-64").substr(0, 64);
            files[MemberKey(path)] = {(*m)[2], sha, "", ""};
        }
        return files;
    }

    // The members of a 7z as `7zz l -slt` lists them, their content from 7zz e -so.
    std::map<std::string, Expected> From7z(const std::string& archive)
    {
        std::map<std::string, Expected> files;
        std::string name, size;
        bool listed = false;  // past the archive's own block
        for (const std::string& line : Lines(Sh("7zz l -slt " + archive))) {
            listed = listed || line.rfind("----------", 0) == 0;
            if (!listed)
                continue;
            if (line.rfind("Path = ", 0) == 0)
                name = line.substr(7);
            if (line.rfind("Size = ", 0) == 0)
                size = line.substr(7);
            if (line.rfind("Attributes = ", 0) != 0)
                continue;
            if (line.substr(13, 1) == "D") {
                files[MemberKey(name)] = {"0", "", "", ""};
                continue;
            }
            const std::string sha = Sh("7zz e -so " + archive + " " + name + " | sha256sum | cut -c1-64").substr(0, 64);
            files[MemberKey(name)] = {size, sha, "", ""};
        }
        return files;
    }

    void ExpectFiles(const std::string& findOutput, const std::string& source, const std::map<std::string, Expected>& want)
    {
        SCOPED_TRACE(source);
        const auto found = FoundOn(findOutput, source);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(found.size(), want.size());
        for (const auto& [name, e] : want) {
            SCOPED_TRACE(name);
            const auto f = found.find(name);
            ASSERT_NE(f, found.end());
            const std::vector<std::string>& row = f->second;
            EXPECT_EQ(row[3], e.size);
            if (!e.date.empty()) {
                EXPECT_EQ(row[4], e.date);
            }
            if (!e.time.empty()) {
                EXPECT_EQ(row[5].substr(0, e.time.size()), e.time);
            }
            EXPECT_EQ(row.size() > 7 ? row[7] : "", e.sha256);
        }
    }
};

TEST_F(ScanTest, FindsEveryFileOfEveryFormWithItsToolsFieldsAndContent)
{
    MakeFiles();
    MakeFloppy("disk.img", "FLOPPY1", "a.txt b.bin c.dat");
    Sh("mmd -i disk.img ::SUB ::SUB/DEEP; mcopy -m -i disk.img b.bin ::SUB/INNER.BIN;"
       " mcopy -m -i disk.img a.txt ::SUB/DEEP/LAST.TXT; mkdir col; cp disk.img col/; gzip -c disk.img > col/packed.img.gz;"
       " cp disk.img d012.img; zip -q -X col/set.zip d012.img; mkdir -p tree/sub/deep; cp -p a.txt b.bin tree/;"
       " cp -p c.dat tree/sub/; cp -p a.txt tree/sub/deep/last.txt; touch -d '1999-01-01 00:00:00' tree/sub/deep tree/sub;"
       " (cd tree && zip -q -X -r ../col/files.zip . && 7zz a -bd ../col/files.7z . >/dev/null);"
       " genisoimage -quiet -o col/cd.iso tree");
    const IndexRun scan = Index({"scan", "db", "col"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.err, "");
    const IndexRun find = Index({"find", "db", "*.*"});
    ASSERT_EQ(find.status, 0) << find.err;

    const auto floppy = FromMdir("disk.img");
    EXPECT_EQ(floppy.count("\\|SUB"), 1U);
    EXPECT_EQ(floppy.count("\\SUB|DEEP"), 1U);
    EXPECT_EQ(floppy.count("\\SUB\\DEEP|LAST.TXT"), 1U);
    ExpectFiles(find.out, Path("col/disk.img"), floppy);
    ExpectFiles(find.out, Path("col/packed.img.gz"), floppy);
    ExpectFiles(find.out, Path("col/set.zip") + "(d012.img)", floppy);
    ExpectFiles(find.out, Path("col/files.zip"), FromZipinfo("col/files.zip"));
    ExpectFiles(find.out, Path("col/files.7z"), From7z("col/files.7z"));
    ExpectFiles(find.out, Path("col/cd.iso"), FromIsoinfo("col/cd.iso"));

    const IndexRun disks = Index({"disks", "db"});
    ASSERT_EQ(disks.status, 0);
    EXPECT_EQ(Lines(disks.out).size(), 6U) << disks.out;
    // Format, label, serial and media byte as the drive reads them; the serial and the
    // free bytes as mdir shows them.
    const std::string serial = Sh("mdir -i disk.img :: | sed -n 's/.*Serial Number is //p'").substr(0, 9);
    const std::string freeBytes = Sh("mdir -i disk.img :: | sed -n 's/ bytes free//p' | tr -d ' '");
    const std::string line = Path("col/set.zip") + "(d012.img)\tFAT12 image\tFLOPPY1\t" + serial + "\tF0\t";
    EXPECT_NE(disks.out.find(line), std::string::npos) << disks.out << line;
    EXPECT_NE(disks.out.find(std::string("\t") + freeBytes.substr(0, freeBytes.size() - 1) + "\t5\t140014\t"), std::string::npos)
        << disks.out << freeBytes;
    // An archive's and a CD's bytes are those of all their files, in every folder (the
    // tree's four files as the host counts them), and they tell no free bytes.
    const std::string treeBytes = Lines(Sh("find tree -type f -printf '%s\\n' | awk '{ s += $1 } END { print s }'")).at(0);
    const std::vector<std::string> diskLines = Lines(disks.out);
    for (const char* source : {"col/files.zip", "col/files.7z", "col/cd.iso"}) {
        SCOPED_TRACE(source);
        const auto line = std::find_if(diskLines.begin(), diskLines.end(), [&](const std::string& l) {
            return l.rfind(Path(source) + "\t", 0) == 0;
        });
        ASSERT_NE(line, diskLines.end()) << disks.out;
        std::vector<std::string> fields;
        std::istringstream cells(*line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        ASSERT_GE(fields.size(), 9U) << *line;
        EXPECT_EQ(fields[5], treeBytes) << *line;
        EXPECT_EQ(fields[6], "") << *line;
        EXPECT_EQ(fields[7], "4") << *line;
        EXPECT_EQ(fields[8], treeBytes) << *line;
    }
}

// The export's method and stored CRC of each file of one source, by FOLDER|NAME.
std::map<std::string, std::pair<std::string, std::string>> StoredOf(const std::string& csv, const std::string& source)
{
    std::map<std::string, std::pair<std::string, std::string>> stored;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line.substr(0, line.find('\r')));
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        // source, host_path, chain, folder, name, ... method (14), stored_crc32 (15)
        if (fields.size() >= 16 && fields[0] == source && fields[8].find('D') == std::string::npos)
            stored[fields[3] + "|" + fields[4]] = {fields[14], fields[15]};
    }
    return stored;
}

TEST_F(ScanTest, ArchiveMembersCarryTheMethodAndTheCrcTheirArchiveStates)
{
    MakeFiles();
    Sh("mkdir col sub; seq 1 3000 > sub/list.txt; zip -q -X col/m.zip a.txt sub/list.txt; zip -q -X -0 col/m.zip b.bin;"
       " JAVA_TOOL_OPTIONS=-XX:-UsePerfData jlha a col/m.lzh a.txt sub/list.txt >/dev/null 2>&1;"
       " 7zz a -bd col/m.7z a.txt >/dev/null; mkfs.fat -C col/d.img 720 >/dev/null; mcopy -i col/d.img a.txt ::");
    ASSERT_EQ(Index({"scan", "db", "col"}).status, 0);
    const IndexRun csv = Index({"export", "db", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;

    // The zip's members as `unzip -Z -v` shows them, its method names in the zip's words.
    const std::map<std::string, std::string> methodNames = {{"none (stored)", "Stored"}, {"deflated", "Deflate"}};
    std::map<std::string, std::pair<std::string, std::string>> fromUnzip;
    std::string name;
    bool nameNext = false;
    for (const std::string& line : Lines(Sh("unzip -Z -v col/m.zip"))) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            nameNext = true;
            continue;
        }
        const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (nameNext && !text.empty() && text[0] != '-') {
            name = text.back() == '/' ? "" : MemberKey(text);
            nameNext = false;
        } else if (!name.empty() && text.rfind("compression method:", 0) == 0) {
            const auto known = methodNames.find(TrimRight(text.substr(text.find_first_not_of(' ', 19))));
            fromUnzip[name].first = known != methodNames.end() ? known->second : text;
        } else if (!name.empty() && text.rfind("32-bit CRC value (hex):", 0) == 0) {
            fromUnzip[name].second = TrimRight(text.substr(text.find_first_not_of(' ', 23)));
        }
    }
    ASSERT_EQ(fromUnzip.size(), 3U);
    EXPECT_EQ(fromUnzip["\\|B.BIN"].first, "Stored");
    EXPECT_EQ(fromUnzip["\\SUB|LIST.TXT"].first, "Deflate");
    EXPECT_EQ(StoredOf(csv.out, Path("col/m.zip")), fromUnzip);

    // An LZH member's method is its header's (bytes 2 to 6 of the first header, the
    // small file's: stored; the long list packed); its header states a CRC-16, so no
    // CRC-32 is recorded. A 7z, whose reader gives no method, and a FAT volume's file
    // record neither.
    const std::string lzhMethod = Sh("head -c 7 col/m.lzh | tail -c 5");
    EXPECT_EQ(lzhMethod, "-lh0-");
    const auto lzh = StoredOf(csv.out, Path("col/m.lzh"));
    using Stored = std::pair<std::string, std::string>;
    EXPECT_EQ(lzh, (std::map<std::string, Stored>{{"\\|A.TXT", {lzhMethod, ""}}, {"\\SUB|LIST.TXT", {"-lh5-", ""}}}));
    const auto sevenZip = StoredOf(csv.out, Path("col/m.7z"));
    const auto fat = StoredOf(csv.out, Path("col/d.img"));
    ASSERT_EQ(sevenZip.size(), 1U);
    ASSERT_EQ(fat.size(), 1U);
    EXPECT_EQ(sevenZip.begin()->second, std::make_pair(std::string(), std::string()));
    EXPECT_EQ(fat.begin()->second, std::make_pair(std::string(), std::string()));
}

TEST_F(ScanTest, TheSameFloppyRawZippedAndCompressedIsOneContentThreeTimes)
{
    MakeFiles();
    MakeFloppy("disk.img", "SAME", "a.txt b.bin");
    Sh("mkdir col; cp disk.img col/raw.img; zip -q col/zipped.zip disk.img; gzip -c disk.img > col/packed.img.gz;"
       " mkfs.fat -C other.img 720 >/dev/null; mcopy -i other.img a.txt ::ALONE.TXT; cp other.img col/");
    ASSERT_EQ(Index({"scan", "db", "col"}).status, 0);
    const IndexRun dups = Index({"duplicates", "db"});
    ASSERT_EQ(dups.status, 0) << dups.err;
    const std::string binSha = Sh("sha256sum b.bin | cut -c1-64").substr(0, 64);
    const std::string txtSha = Sh("sha256sum a.txt | cut -c1-64").substr(0, 64);
    // Largest first: b.bin's group (3 copies) before a.txt's (4: ALONE.TXT holds it too).
    const std::string want = "file " + binSha + ", 70001 bytes, 3 copies\n" +
                             "\t" + Path("col/packed.img.gz") + "\t\\\tB.BIN\n" +
                             "\t" + Path("col/raw.img") + "\t\\\tB.BIN\n" +
                             "\t" + Path("col/zipped.zip") + "(disk.img)\t\\\tB.BIN\n" +
                             "\nfile " + txtSha + ", 6 bytes, 4 copies\n" +
                             "\t" + Path("col/other.img") + "\t\\\tALONE.TXT\n" +
                             "\t" + Path("col/packed.img.gz") + "\t\\\tA.TXT\n" +
                             "\t" + Path("col/raw.img") + "\t\\\tA.TXT\n" +
                             "\t" + Path("col/zipped.zip") + "(disk.img)\t\\\tA.TXT\n";
    // Then the whole disks: the one image three times, by the hash of its decoded sectors.
    const std::string image = Sh("sha256sum disk.img | cut -c1-64").substr(0, 64);
    const std::string disks = "\ndisk " + image + ", 1457664 bytes, 3 copies\n" +
                              "\t" + Path("col/packed.img.gz") + "\n\t" + Path("col/raw.img") + "\n" +
                              "\t" + Path("col/zipped.zip") + "(disk.img)\n";
    EXPECT_EQ(dups.out, want + disks);
}

TEST_F(ScanTest, DamagedEncryptedAndForeignInputIsADiskWithItsReasonOrSkipped)
{
    MakeFiles();
    MakeFloppy("disk.img", "GOOD", "a.txt b.bin");
    Sh("mkdir col; cp disk.img col/good.img; head -c 5000 disk.img > col/truncated.img;"
       " zip -q col/whole.zip b.bin; head -c 3000 col/whole.zip > col/cut.zip; rm col/whole.zip;"
       " zip -q -P secret col/locked.zip disk.img;"
       " head -c 4096 /dev/zero > col/zeros.ima; printf 'notes\\n' > col/notes.txt;"
       " head -c 1474560 /dev/urandom > col/noise");
    const IndexRun scan = Index({"scan", "db", "col"});
    EXPECT_EQ(scan.status, 1);
    const IndexRun disks = Index({"disks", "db"});
    std::map<std::string, std::string> reasons;
    for (const std::string& line : Lines(disks.out)) {
        const size_t lastTab = line.rfind('\t');
        reasons[line.substr(0, line.find('\t'))] = line.substr(lastTab + 1);
    }
    EXPECT_EQ(reasons[Path("col/good.img")], "");
    // The noise has a floppy's size, so it is a disk that cannot be read; notes.txt is
    // no disk by its name or size and is left out.
    for (const char* bad : {"col/truncated.img", "col/cut.zip", "col/zeros.ima", "col/noise"}) {
        EXPECT_NE(reasons[Path(bad)], "") << bad << "\n" << disks.out;
        EXPECT_NE(scan.err.find(Path(bad)), std::string::npos) << bad << "\n" << scan.err;
    }
    // An encrypted member is no image the drives can look into: the zip is a disk of
    // files whose one file cannot be read.
    const std::string locked = Path("col/locked.zip") + "\t\\\tDISK.IMG\t1474560";
    const std::string found = Index({"find", "db", "DISK.IMG"}).out;
    EXPECT_EQ(found.rfind(locked, 0), 0U) << found;
    EXPECT_NE(scan.err.find(Path("col/locked.zip") + ": \\DISK.IMG: "), std::string::npos) << scan.err;
    EXPECT_EQ(reasons.count(Path("col/notes.txt")), 0U);
    EXPECT_EQ(Lines(scan.err).size(), 5U) << scan.err;
}

TEST_F(ScanTest, FoldersThatLeadBackToThemselvesAreWalkedOnce)
{
    // F holds C1 and C2, both made to point at F's own cluster (a damaged image): a walk
    // that followed them would double at every level.
    Sh("mkfs.fat -C loop.img 1440 >/dev/null; mmd -i loop.img ::F ::F/C1 ::F/C2; python3 - <<'EOF'\n"
       "b = bytearray(open('loop.img', 'rb').read())\n"
       "f = b.find(b'F          \\x10')\n"
       "for name in (b'C1         \\x10', b'C2         \\x10'):\n"
       "    i = b.find(name)\n"
       "    b[i + 26:i + 28] = b[f + 26:f + 28]\n"
       "open('loop.img', 'wb').write(b)\n"
       "EOF\nmkdir col; mv loop.img col/");
    const IndexRun scan = Index({"scan", "db", "col"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const auto found = FoundOn(Index({"find", "db", "*"}).out, Path("col/loop.img"));
    std::vector<std::string> entries;
    for (const auto& [key, row] : found)
        entries.push_back(key + " " + row[6]);
    EXPECT_EQ(entries, (std::vector<std::string>{"\\F|C1 -D----", "\\F|C2 -D----", "\\|F -D----"}));
}

TEST_F(ScanTest, LinksOutOfTheScannedFolderAreFollowedOnlyWithFollow)
{
    MakeFiles();
    MakeFloppy("outside.img", "OUT", "a.txt");
    // col/self loops back to col: with --follow it is walked once.
    Sh("mkdir col; ln -s ../outside.img col/link.img; ln -s . col/self");
    ASSERT_EQ(Index({"scan", "db", "col"}).status, 0);
    EXPECT_EQ(Index({"disks", "db"}).out, "");
    const IndexRun followed = Index({"scan", "--follow", "followed", "col"});
    ASSERT_EQ(followed.status, 0) << followed.err;
    const std::string disks = Index({"disks", "followed"}).out;
    EXPECT_EQ(disks.substr(0, disks.find('\t')), Path("col/link.img")) << disks;
    EXPECT_EQ(Lines(disks).size(), 1U) << disks;
}

TEST_F(ScanTest, AnArchiveOnADiskIsADiskOfItsOwnOneStepFurther)
{
    MakeFiles();
    Sh("zip -q inner.zip a.txt b.bin; mkfs.fat -C disk.img 1440 >/dev/null; mmd -i disk.img ::SUB;"
       " mcopy -i disk.img inner.zip ::SUB/INNER.ZIP; mkdir col; cp disk.img col/");
    ASSERT_EQ(Index({"scan", "db", "col"}).status, 0);
    const std::string found = Index({"find", "db", "?.*"}).out;
    const std::string source = Path("col/disk.img") + "(\\SUB\\INNER.ZIP)";
    const auto files = FoundOn(found, source);
    ASSERT_EQ(files.size(), 2U) << found;
    EXPECT_EQ(files.at("\\|B.BIN")[7], Sh("sha256sum b.bin | cut -c1-64").substr(0, 64));
    // --no-hash reads no content, so it finds only the archive's entry.
    ASSERT_EQ(Index({"scan", "--no-hash", "plain", "col"}).status, 0);
    EXPECT_EQ(Index({"find", "plain", "?.*"}).out, "");
    EXPECT_NE(Index({"find", "plain", "INNER.ZIP"}).out, "");
}

TEST_F(ScanTest, ImagesOnImagesAreReadFourStepsDeepAndNoDeeper)
{
    // n5.img on n4.img ... on n1.img on the host's top.img: top.img and four steps are
    // disks; n5.img, a fifth step, is a file of n4.img only.
    Sh("printf 'deep\\n' > deep.txt; mkfs.fat -C n5.img 160 >/dev/null; mcopy -i n5.img deep.txt ::DEEP.TXT;"
       " size=360; for i in 4 3 2 1; do mkfs.fat -C n$i.img $size >/dev/null; mcopy -i n$i.img n$((i + 1)).img ::;"
       " size=$((size * 2)); done; mkdir col; mkfs.fat -C col/top.img $size >/dev/null; mcopy -i col/top.img n1.img ::");
    ASSERT_EQ(Index({"scan", "db", "col"}).status, 0);
    std::vector<std::string> sources;
    for (const std::string& line : Lines(Index({"disks", "db"}).out))
        sources.push_back(line.substr(0, line.find('\t')));
    const std::string top = Path("col/top.img");
    EXPECT_EQ(sources, (std::vector<std::string>{top, top + "(\\N1.IMG)", top + "(\\N1.IMG)(\\N2.IMG)",
                                                 top + "(\\N1.IMG)(\\N2.IMG)(\\N3.IMG)",
                                                 top + "(\\N1.IMG)(\\N2.IMG)(\\N3.IMG)(\\N4.IMG)"}));
    const std::string found = Index({"find", "db", "N5.IMG"}).out;
    EXPECT_EQ(found.rfind(sources.back() + "\t\\\tN5.IMG\t", 0), 0U) << found;
    EXPECT_EQ(Index({"find", "db", "DEEP.TXT"}).out, "");
}

TEST_F(ScanTest, AProgressLineShowsOnlyOnATerminalAndIsClearedAtTheEnd)
{
    MakeFiles();
    MakeFloppy("disk.img", "P", "a.txt b.bin");
    Sh("mkdir col; cp disk.img col/");
    testing_support::TerminalJob job({ZDOS_INDEX_BINARY, "scan", "db", "col"}, {}, folder.path.string());
    ASSERT_TRUE(job.AwaitText(" disks, "));
    ASSERT_EQ(job.Wait(), 0);
    EXPECT_NE(job.seen.find(" files, "), std::string::npos) << job.seen;
    EXPECT_EQ(job.seen.substr(job.seen.size() - 4), "\r\033[K") << job.seen;
    // Standard error not a terminal: not a byte of progress.
    EXPECT_EQ(Index({"scan", "again", "col"}).err, "");
}

}  // namespace
}  // namespace collection_index_tests
