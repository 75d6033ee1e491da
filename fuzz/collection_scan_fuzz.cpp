// Fuzzes zdos-index's scan of one host file: the input is an image or archive of any
// kind, read as disks through the drives (sets, every folder, every file's hashes, an
// archive or image found on a disk read as a disk of its own), its rows written into an
// in-memory catalogue, then the catalogue's rows checked against what the reader said.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "collection_index/catalogue.h"
#include "collection_index/disk_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

// A folder of the input's own, removed with what it holds when the input is done (the
// fuzzer may end the process without running handlers at exit).
class InputFolder {
public:
    InputFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "collection-scan-fuzz-XXXXXX").string();
        fuzzing::Check(::mkdtemp(pattern.data()) != nullptr, "a folder for the input");
        path = pattern;
        std::filesystem::create_directory(path + "/nested");
    }
    ~InputFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;
    std::string path;
};

// Writes each disk and file straight into the catalogue, as the scan's writer does.
class CatalogueSink final : public collection_index::DiskSink {
public:
    CatalogueSink(collection_index::CatalogueWriter& writer, int64_t hostFile) : writer(writer), hostFile(hostFile) {}
    void OpenDisk(uint32_t disk, const collection_index::DiskRow& row) override
    {
        fuzzing::Check(ids.size() == disk, "disks are numbered in the order they open");
        ids.push_back(writer.AddDisk(hostFile, row));
    }
    void AddFile(uint32_t disk, collection_index::FileRow&& row) override
    {
        fuzzing::Check(disk < ids.size(), "a file's disk is open");
        fuzzing::Check(!row.folder.empty() && row.folder[0] == '\\', "a folder path starts at the root");
        writer.AddFile(ids[disk], row);
        ++files;
    }
    void CloseDisk(uint32_t disk, const collection_index::DiskRow& totals) override
    {
        fuzzing::Check(disk < ids.size(), "a closed disk was open");
        writer.FinishDisk(ids[disk], totals);
    }
    std::vector<int64_t> ids;
    uint64_t files = 0;

private:
    collection_index::CatalogueWriter& writer;
    int64_t hostFile;
};

int64_t Count(collection_index::Database& db, const char* sql)
{
    collection_index::Statement s(db, sql);
    return s.Step() ? s.Int(0) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const InputFolder folder;
    const std::string path = folder.path + "/input.img";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fuzzing::Check(out.good(), "the input written");
    }
    collection_index::Database db = collection_index::OpenCatalogue(":memory:", true);
    collection_index::CatalogueWriter writer(db, "fuzz");
    db.Execute("BEGIN");
    const int64_t hostFile = writer.Begin({path, size, 0, 1, 1}, 0);
    CatalogueSink sink(writer, hostFile);
    collection_index::ReadOptions options;
    options.temporaryFolder = folder.path + "/nested";
    const collection_index::HostFileOutcome outcome = collection_index::ReadHostFile(path, size, options, sink);
    writer.Complete(hostFile);
    db.Execute("COMMIT");
    fuzzing::Check(outcome.disks == sink.ids.size(), "every disk counted was sent");
    fuzzing::Check(outcome.disks >= 1, "a file named as an image is a disk, read or not");
    fuzzing::Check(Count(db, "SELECT count(*) FROM disks") == static_cast<int64_t>(outcome.disks), "every disk stored");
    fuzzing::Check(Count(db, "SELECT count(*) FROM files") == static_cast<int64_t>(sink.files), "every file stored");
    fuzzing::Check(Count(db, "SELECT count(*) FROM disks WHERE reason IS NOT NULL") ==
                       static_cast<int64_t>(outcome.unreadable),
                   "every unreadable disk has its reason");
    fuzzing::Check(std::filesystem::is_empty(options.temporaryFolder), "no archive copy is left behind");
    return 0;
}
