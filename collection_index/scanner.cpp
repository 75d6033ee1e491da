// The scan (scanner.h): the walk of the host paths, the pool of workers, the bounded
// queue between them and the one writer. The writer alone touches the database; it
// begins a transaction at its first write and commits when the queue runs dry or a
// batch has grown, so a commit can cut a host file's rows in two: those rows carry no
// complete mark yet, the queries leave them out, and the next scan replaces them.
#include "collection_index/scanner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "collection_index/catalogue.h"
#include "collection_index/disk_reader.h"

namespace collection_index {

namespace {

namespace fs = std::filesystem;

// Rows of one disk sent to the writer together.
constexpr size_t kFilesPerMessage = 256;
// Rows after which the writer commits even while the queue is full.
constexpr uint64_t kRowsPerCommit = 20000;

struct Message {
    enum class Kind : uint8_t { Begin, OpenDisk, Files, CloseDisk, End } kind = Kind::Begin;
    size_t job = 0;
    uint32_t disk = 0;
    DiskRow diskRow;
    std::vector<FileRow> files;
    HostFileOutcome outcome;
};

// Bounded: a worker waits while it is full, so memory stays the same whatever the size
// of the collection.
class MessageQueue {
public:
    explicit MessageQueue(size_t capacity) : capacity(capacity) {}
    void Push(Message&& m)
    {
        std::unique_lock lock(mutex);
        notFull.wait(lock, [&] { return items.size() < capacity; });
        items.push_back(std::move(m));
        notEmpty.notify_one();
    }
    // Waits at most `wait` for a message, or until every worker has ended; false when
    // none came.
    bool Pop(Message& m, std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        if (!notEmpty.wait_for(lock, wait, [&] { return !items.empty() || workers == 0; }) || items.empty())
            return false;
        m = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return true;
    }
    bool Empty()
    {
        std::lock_guard lock(mutex);
        return items.empty();
    }
    void WorkerStarts()
    {
        std::lock_guard lock(mutex);
        ++workers;
    }
    void WorkerEnds()
    {
        std::lock_guard lock(mutex);
        --workers;
        notEmpty.notify_all();
    }
    // True once every worker has ended and every message has been taken.
    bool Finished()
    {
        std::lock_guard lock(mutex);
        return workers == 0 && items.empty();
    }

private:
    size_t capacity;
    std::mutex mutex;
    std::condition_variable notFull, notEmpty;
    std::deque<Message> items;
    unsigned workers = 0;
};

// A worker's sink: a disk's files go out in messages of kFilesPerMessage.
class QueueSink final : public DiskSink {
public:
    QueueSink(MessageQueue& queue, size_t job) : queue(queue), job(job) {}
    void OpenDisk(uint32_t disk, const DiskRow& row) override
    {
        Message m{Message::Kind::OpenDisk, job, disk, row, {}, {}};
        queue.Push(std::move(m));
    }
    void AddFile(uint32_t disk, FileRow&& row) override
    {
        auto& files = pending[disk];
        files.push_back(std::move(row));
        if (files.size() >= kFilesPerMessage)
            Flush(disk);
    }
    void CloseDisk(uint32_t disk, const DiskRow& totals) override
    {
        Flush(disk);
        pending.erase(disk);
        Message m{Message::Kind::CloseDisk, job, disk, totals, {}, {}};
        queue.Push(std::move(m));
    }

private:
    void Flush(uint32_t disk)
    {
        auto& files = pending[disk];
        if (files.empty())
            return;
        Message m{Message::Kind::Files, job, disk, {}, std::move(files), {}};
        files.clear();
        queue.Push(std::move(m));
    }
    MessageQueue& queue;
    size_t job;
    std::map<uint32_t, std::vector<FileRow>> pending;
};

std::string MachineName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

HostFileRow Identity(const std::string& path, const struct stat& st)
{
    return {path, static_cast<uint64_t>(st.st_size), int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

// The walk of the scanned paths. Without `follow`, a link below a given path is never
// taken (a given path that is a link is: the user named it); with it, each folder is
// walked once, by its device and inode, so a loop of links ends.
class HostWalk {
public:
    HostWalk(bool follow, std::vector<std::string> excluded) : follow(follow), excluded(std::move(excluded)) {}
    void Add(const std::string& given)
    {
        struct stat st{};
        if (::stat(given.c_str(), &st) != 0) {
            std::fprintf(stderr, "zdos-index: %s: %s\n", given.c_str(), std::strerror(errno));
            ++failures;
            return;
        }
        const std::string path = fs::absolute(fs::path(given)).lexically_normal().string();
        roots.push_back(path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path);
        Visit(roots.back(), st);
    }
    std::vector<HostFileRow> found;
    std::vector<std::string> roots;
    uint64_t failures = 0;

private:
    void Visit(const std::string& path, const struct stat& st)
    {
        if (S_ISREG(st.st_mode)) {
            if (std::find(excluded.begin(), excluded.end(), path) == excluded.end() && seenFiles.insert(path).second)
                found.push_back(Identity(path, st));
        } else if (S_ISDIR(st.st_mode) && seenFolders.insert({st.st_dev, st.st_ino}).second) {
            Folder(path);
        }
    }
    void Folder(const std::string& path)
    {
        std::error_code error;
        std::vector<std::string> names;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        if (error) {
            std::fprintf(stderr, "zdos-index: %s: %s\n", path.c_str(), error.message().c_str());
            ++failures;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string child = path == "/" ? "/" + name : path + "/" + name;
            struct stat st{};
            if (::lstat(child.c_str(), &st) != 0)
                continue;
            if (S_ISLNK(st.st_mode) && (!follow || ::stat(child.c_str(), &st) != 0))
                continue;
            Visit(child, st);
        }
    }
    bool follow;
    std::vector<std::string> excluded;
    std::set<std::pair<dev_t, ino_t>> seenFolders;
    std::unordered_set<std::string> seenFiles;
};

bool Below(const std::string& path, const std::vector<std::string>& roots)
{
    for (const std::string& root : roots)
        if (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                             (root == "/" || path[root.size()] == '/')))
            return true;
    return false;
}

bool Unchanged(const KnownFile& known, const HostFileRow& now)
{
    return known.complete && known.identity.size == now.size &&
           known.identity.modifiedNanoseconds == now.modifiedNanoseconds && known.identity.inode == now.inode;
}

// A private folder for the archives found on disks, removed with what it holds.
class TemporaryArea {
public:
    TemporaryArea()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zdos-index-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TemporaryArea()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    TemporaryArea(const TemporaryArea&) = delete;
    TemporaryArea& operator=(const TemporaryArea&) = delete;
    std::string path;
};

std::string Shortened(const std::string& path, size_t width)
{
    if (path.size() <= width)
        return path;
    const size_t half = (width - 3) / 2;
    return path.substr(0, half) + "..." + path.substr(path.size() - (width - 3 - half));
}

// The writer: applies the workers' messages, commits in batches, and draws the
// progress line.
class Writer {
public:
    Writer(Database& db, const ScanOptions& options, const std::vector<HostFileRow>& jobs)
        : db(db), writer(db, MachineName()), options(options), jobs(jobs), started(std::chrono::steady_clock::now())
    {
        for (const auto& j : jobs)
            totalBytes += j.size;
    }
    void Apply(Message& m);
    void Commit();
    void Progress(bool last);
    ScanTotals totals;

private:
    void Write();
    struct JobState {
        int64_t hostFile = 0;
        std::map<uint32_t, int64_t> disks;
        std::map<uint32_t, std::string> chains;
    };
    Database& db;
    CatalogueWriter writer;
    const ScanOptions& options;
    const std::vector<HostFileRow>& jobs;
    std::map<size_t, JobState> open;
    std::vector<std::string> finished;  // committed with the next Commit
    uint64_t completedInTransaction = 0;
    uint64_t committedHostFiles = 0;
    bool inTransaction = false;
    uint64_t rows = 0;
    uint64_t doneBytes = 0;
    std::string current;
    uint64_t totalBytes = 0;
    std::chrono::steady_clock::time_point started, drawn;
};

void Writer::Write()
{
    if (!inTransaction) {
        db.Execute("BEGIN IMMEDIATE");
        inTransaction = true;
    }
    ++rows;
}

void Writer::Apply(Message& m)
{
    Write();
    JobState& state = open[m.job];
    switch (m.kind) {
    case Message::Kind::Begin:
        state.hostFile = writer.Begin(jobs[m.job], static_cast<int64_t>(std::time(nullptr)));
        current = jobs[m.job].path;
        break;
    case Message::Kind::OpenDisk:
        state.disks[m.disk] = writer.AddDisk(state.hostFile, m.diskRow);
        state.chains[m.disk] = m.diskRow.chain;
        ++totals.disks;
        break;
    case Message::Kind::Files:
        for (const FileRow& f : m.files) {
            writer.AddFile(state.disks[m.disk], f);
            ++totals.files;
            if (!f.reason.empty()) {
                ++totals.unreadable;
                std::fprintf(stderr, "%szdos-index: %s%s: %s%s%s: %s\n", options.progress ? "\r\033[K" : "",
                             jobs[m.job].path.c_str(), state.chains[m.disk].c_str(), f.folder.c_str(),
                             f.folder == "\\" ? "" : "\\", f.name.c_str(), f.reason.c_str());
            }
        }
        rows += m.files.size();
        break;
    case Message::Kind::CloseDisk:
        writer.FinishDisk(state.disks[m.disk], m.diskRow);
        if (!m.diskRow.reason.empty()) {
            ++totals.unreadable;
            std::fprintf(stderr, "%szdos-index: %s%s: %s\n", options.progress ? "\r\033[K" : "",
                         jobs[m.job].path.c_str(), m.diskRow.chain.c_str(), m.diskRow.reason.c_str());
        }
        break;
    case Message::Kind::End:
        if (!m.outcome.stopped) {
            writer.Complete(state.hostFile);
            ++totals.hostFiles;
            ++completedInTransaction;
            if (options.verbose)
                finished.push_back(jobs[m.job].path);
        }
        doneBytes += jobs[m.job].size;
        open.erase(m.job);
        break;
    }
    if (rows >= kRowsPerCommit)
        Commit();
}

void Writer::Commit()
{
    if (inTransaction)
        db.Execute("COMMIT");
    inTransaction = false;
    rows = 0;
    const uint64_t before = committedHostFiles;
    committedHostFiles += std::exchange(completedInTransaction, 0);
    // raise delivers the signal to this thread before it returns, so the stop is
    // requested from this point on, whatever the workers are doing.
    if (options.signalAfterCommitted != 0 && before < options.signalAfterCommitted &&
        committedHostFiles >= options.signalAfterCommitted)
        ::raise(SIGTERM);
    for (const std::string& path : finished)
        std::printf("%s\n", path.c_str());
    if (!finished.empty())
        std::fflush(stdout);
    finished.clear();
}

void Writer::Progress(bool last)
{
    if (!options.progress)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (last) {
        std::fputs("\r\033[K", stderr);
        return;
    }
    if (now - drawn < std::chrono::milliseconds(100))
        return;
    drawn = now;
    const double elapsed = std::chrono::duration<double>(now - started).count();
    std::string left = "?";
    if (doneBytes > 0)
        left = std::to_string(static_cast<long long>(elapsed * static_cast<double>(totalBytes - doneBytes) /
                                                     static_cast<double>(doneBytes))) + " s";
    std::fprintf(stderr, "\r\033[K%llu disks, %llu files, %llu of %llu MB, %s left: %s",
                 static_cast<unsigned long long>(totals.disks), static_cast<unsigned long long>(totals.files),
                 static_cast<unsigned long long>(doneBytes >> 20), static_cast<unsigned long long>(totalBytes >> 20),
                 left.c_str(), Shortened(current, 40).c_str());
}

void Work(const std::vector<HostFileRow>& jobs, std::atomic<size_t>& next, MessageQueue& queue, const ReadOptions& options)
{
    for (size_t job; (job = next.fetch_add(1)) < jobs.size();) {
        if (options.stop->load())
            return;
        queue.Push({Message::Kind::Begin, job, 0, {}, {}, {}});
        QueueSink sink(queue, job);
        HostFileOutcome outcome = ReadHostFile(jobs[job].path, jobs[job].size, options, sink);
        queue.Push({Message::Kind::End, job, 0, {}, {}, outcome});
    }
}

std::vector<std::string> DatabaseFiles(const std::string& database)
{
    const std::string path = fs::absolute(fs::path(database)).lexically_normal().string();
    return {path, path + "-wal", path + "-shm", path + "-journal"};
}

}  // namespace

ScanTotals Scan(const std::string& database, const ScanOptions& options, std::atomic<bool>& stop)
{
    Database db = OpenCatalogue(database, true);
    HostWalk walk(options.follow, DatabaseFiles(database));
    for (const std::string& p : options.paths)
        walk.Add(p);

    std::vector<HostFileRow> jobs;
    CatalogueWriter catalogue(db, MachineName());
    auto known = catalogue.Known();
    ScanTotals totals;
    for (const HostFileRow& f : walk.found) {
        const auto k = known.find(f.path);
        if (k != known.end() && Unchanged(k->second, f))
            ++totals.unchanged;
        else
            jobs.push_back(f);
        if (k != known.end())
            known.erase(k);
    }
    // A scan that finds nothing changed and nothing gone writes nothing at all.
    std::vector<int64_t> gone;
    for (const auto& [path, k] : known)
        if (Below(path, walk.roots))
            gone.push_back(k.id);
    if (!gone.empty()) {
        db.Execute("BEGIN IMMEDIATE");
        for (const int64_t id : gone)
            catalogue.Drop(id);
        db.Execute("COMMIT");
        totals.dropped = gone.size();
    }
    if (jobs.empty()) {
        totals.unreadable = walk.failures;
        totals.interrupted = stop.load();
        return totals;
    }
    Writer batches(db, options, jobs);

    TemporaryArea area;
    MessageQueue queue(16 + 4 * size_t{options.jobs});
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    // No more workers than host files to read.
    const unsigned count = static_cast<unsigned>(std::min<size_t>(options.jobs, jobs.size()));
    std::vector<ReadOptions> readOptions(count);
    for (unsigned i = 0; i < count; ++i) {
        readOptions[i].hashes = options.hashes;
        readOptions[i].stop = &stop;
        readOptions[i].temporaryFolder = area.path + "/" + std::to_string(i);
        fs::create_directory(readOptions[i].temporaryFolder);
        queue.WorkerStarts();
        workers.emplace_back([&, i] {
            Work(jobs, next, queue, readOptions[i]);
            queue.WorkerEnds();
        });
    }
    try {
        Message m;
        while (!queue.Finished()) {
            if (queue.Pop(m, std::chrono::milliseconds(100)))
                batches.Apply(m);
            if (queue.Empty())
                batches.Commit();
            batches.Progress(false);
        }
        batches.Commit();
    } catch (...) {
        // A failed write (a full disk): the workers are told to stop and let go.
        std::thread drain([&] {
            Message m;
            while (!queue.Finished())
                queue.Pop(m, std::chrono::milliseconds(100));
        });
        stop.store(true);
        for (auto& w : workers)
            w.join();
        drain.join();
        throw;
    }
    for (auto& w : workers)
        w.join();
    batches.Progress(true);
    const ScanTotals& b = batches.totals;
    totals.hostFiles = b.hostFiles;
    totals.disks = b.disks;
    totals.files = b.files;
    totals.unreadable = b.unreadable + walk.failures;
    totals.interrupted = stop.load();
    return totals;
}

}  // namespace collection_index
