// End-to-end tests of a scan that comes again: only host files that changed are read
// and those gone are dropped; a scan stopped by SIGTERM once host files are committed
// (the signal raised at a known point by a test-only setting) goes on at the next scan
// to the catalogue a clean scan makes; catalogues made apart merge into the one a
// single scan makes.
#include <signal.h>

#include <algorithm>

#include "tests/collection_index/collection_fixture.h"

namespace collection_index_tests {
namespace {

class IncrementalTest : public CollectionTest {
protected:
    // `count` floppies col/dNN.img, each with a file of its own and a shared one.
    void MakeCollection(int count)
    {
        MakeFiles();
        Sh("mkdir -p col; for i in $(seq -f %02g 1 " + std::to_string(count) +
           "); do mkfs.fat -C col/d$i.img 720 >/dev/null; printf 'disk %s\\n' $i > own$i.txt;"
           " mcopy -i col/d$i.img own$i.txt ::OWN.TXT; mcopy -i col/d$i.img b.bin ::B.BIN; done");
    }
    std::string Export(const std::string& db) { return Index({"export", db, "--csv"}).out; }
};

TEST_F(IncrementalTest, ASecondScanReadsOnlyWhatChangedAndDropsWhatIsGone)
{
    MakeCollection(4);
    ASSERT_EQ(Index({"scan", "db", "col"}).status, 0);
    const IndexRun same = Index({"scan", "--verbose", "db", "col"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");

    Sh("mkfs.fat -C col/new.img 720 >/dev/null; mcopy -i col/new.img a.txt ::NEW.TXT;"
       " touch -d '2020-01-01 00:00:00' col/d02.img; rm col/d03.img; mcopy -o -i col/d04.img a.txt ::OWN.TXT");
    const IndexRun again = Index({"scan", "--verbose", "db", "col"});
    ASSERT_EQ(again.status, 0) << again.err;
    std::vector<std::string> read = Lines(again.out);
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::string>{Path("col/d02.img"), Path("col/d04.img"), Path("col/new.img")}));
    ASSERT_EQ(Index({"scan", "clean", "col"}).status, 0);
    EXPECT_EQ(Export("db"), Export("clean"));
    EXPECT_EQ(Export("db").find("d03.img"), std::string::npos);
    EXPECT_NE(Export("db").find("NEW.TXT"), std::string::npos);
}

TEST_F(IncrementalTest, AScanStoppedBySigtermGoesOnToTheCatalogueOfACleanScan)
{
    MakeCollection(60);
    // The test-only setting raises SIGTERM in the scan once 3 host files are committed:
    // the stop always lands with most of the collection still to read.
    testing_support::ChildSetup setup;
    setup.argv = {ZDOS_INDEX_BINARY, "scan", "--jobs", "1", "--verbose", "db", "col"};
    setup.env = {"ZDOS_INDEX_TEST_SIGTERM_AFTER=3"};
    setup.cwd = folder.path.string();
    testing_support::ChildProcess child(setup);
    ASSERT_EQ(child.Wait(120), 128 + SIGTERM) << child.err;
    EXPECT_NE(child.err.find("interrupted"), std::string::npos) << child.err;
    const std::string committed = Sh("sqlite3 db 'PRAGMA integrity_check; SELECT count(*) FROM host_files WHERE complete'");
    ASSERT_EQ(committed.substr(0, 3), "ok\n");
    const int whole = std::stoi(committed.substr(3));
    // Those already read when the stop came are committed too; the worker runs only
    // a bounded queue ahead of the writer.
    EXPECT_GE(whole, 3);
    EXPECT_LT(whole, 30);
    EXPECT_EQ(static_cast<int>(Lines(child.out).size()), whole) << child.out;

    // The next scan reads exactly the host files not yet whole, and ends as a clean scan.
    const IndexRun resumed = Index({"scan", "--verbose", "db", "col"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(static_cast<int>(Lines(resumed.out).size()), 60 - whole);
    ASSERT_EQ(Index({"scan", "clean", "col"}).status, 0);
    EXPECT_EQ(Export("db"), Export("clean"));
    EXPECT_EQ(Lines(Export("db")).size(), 1U + 2 * 60);
}

TEST_F(IncrementalTest, CataloguesMadeApartMergeIntoTheOneOfASingleScan)
{
    MakeCollection(3);
    Sh("mkdir more; mkfs.fat -C more/x.img 720 >/dev/null; mcopy -i more/x.img b.bin ::COPY.BIN");
    ASSERT_EQ(Index({"scan", "one", "col"}).status, 0);
    ASSERT_EQ(Index({"scan", "two", "more"}).status, 0);
    ASSERT_EQ(Index({"scan", "both", "col", "more"}).status, 0);
    const IndexRun merge = Index({"merge", "one", "two"});
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(Export("one"), Export("both"));
    // Merging again changes nothing: the same host files are the same scans.
    ASSERT_EQ(Index({"merge", "one", "two"}).status, 0);
    EXPECT_EQ(Export("one"), Export("both"));
    EXPECT_EQ(Index({"duplicates", "one"}).out, Index({"duplicates", "both"}).out);
    EXPECT_EQ(Index({"merge", "one", "missing"}).status, 1);
    // A catalogue merged into itself is refused, under any name, and keeps its rows.
    Sh("ln -s one same");
    EXPECT_EQ(Index({"merge", "one", "same"}).status, 2);
    EXPECT_EQ(Export("one"), Export("both"));
}

}  // namespace
}  // namespace collection_index_tests
