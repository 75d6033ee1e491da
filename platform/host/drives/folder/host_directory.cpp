// The host directory drive of host_directory.h. Takes a directory path and the drive
// context; the drive table of the host file services calls it through DriveBackend.
#include "platform/host/drives/folder/host_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/fcb_name.h"
#include "platform/host/names/dir_stamp.h"
#include "platform/host/run/file_descriptor.h"

namespace platform::host {
namespace {

constexpr uint8_t kBlank = 0x20;

bool IsRefusal(int error) { return error == EROFS || error == EACCES || error == EPERM; }
bool IsNoRoom(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// A host name as a NUL-ended string for the calls that need one.
struct CName {
    char text[NAME_MAX + 1];
    explicit CName(std::string_view name)
    {
        const size_t n = std::min(name.size(), sizeof(text) - 1);
        std::memcpy(text, name.data(), n);
        text[n] = '\0';
    }
};

// The longest host name of a directory name: 11 characters of up to 3 UTF-8 bytes, the
// dot and the NUL.
constexpr size_t kCreatedNameBytes = 11 * 3 + 2;

// "NAME    EXT" -> "NAME.EXT" in upper case, bytes from 80h up as the UTF-8 of their
// characters in the code page; false when a field holds a character a name may not hold
// or a blank before its end, so nothing but the system's name characters reaches a path.
bool HostNameFor(const DirName& name, const CodePage& codePage, char (&out)[kCreatedNameBytes])
{
    uint8_t text[12];
    size_t n = 0;
    for (size_t field = 0; field < 2; ++field) {
        const size_t start = field == 0 ? 0 : 8;
        const size_t length = field == 0 ? 8 : 3;
        size_t used = 0;
        while (used < length && name[start + used] != kBlank)
            ++used;
        for (size_t i = used; i < length; ++i) {
            if (name[start + i] != kBlank)
                return false;
        }
        if (field == 0 && used == 0)
            return false;
        if (field == 1 && used > 0)
            text[n++] = '.';
        for (size_t i = 0; i < used; ++i) {
            const uint8_t c = codePage.Upper(name[start + i]);
            if (!IsDirNameChar(c))
                return false;
            text[n++] = c;
        }
    }
    const size_t length = codePage.ToUtf8({text, n}, std::span<char>(out, sizeof(out) - 1));
    out[std::min(length, sizeof(out) - 1)] = '\0';
    return length < sizeof(out);
}

DirEntry EntryFor(const struct stat& st, bool hidden)
{
    DirEntry entry;
    const bool directory = S_ISDIR(st.st_mode);
    uint8_t attribute = directory ? kAttrDirectory : kAttrArchive;
    if (hidden)
        attribute |= kAttrHidden;
    if (!directory && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attribute |= kAttrReadOnly;
    entry.SetAttribute(attribute);
    const DirStamp stamp = StampFromHostTime(st.st_mtim.tv_sec);
    entry.SetDate(stamp.date);
    entry.SetTime(stamp.time);
    entry.SetSize(directory ? 0 : SizeField(static_cast<uint64_t>(st.st_size)));
    return entry;
}

}  // namespace

HostDirectory::HostDirectory(std::string path, const DriveContext& context)
    : path(std::move(path)),
      context(context),
      codePage(context.codePage != nullptr ? *context.codePage : DefaultCodePage()),
      namer(codePage)
{
}

HostDirectory::~HostDirectory() = default;

DriveStatus HostDirectory::Fail(DriveStatus status, int error)
{
    lastError = error;
    return status;
}

std::string_view HostDirectory::HostName(size_t index) const
{
    const Listed& l = listed[order[index]];
    return {namePool.data() + l.nameOffset, l.nameLength};
}

DriveStatus HostDirectory::Rescan()
{
    count = 0;
    const int fd = folder.empty() ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                                  : OpenFolder();
    if (fd < 0)
        return Fail(DriveStatus::NotReady, errno);
    dirFd.Reset(fd);
    // A directory that can be listed but not searched would list names whose files
    // cannot be reached: it is a disk that cannot be read, never an empty one.
    struct stat self {};
    if (::fstatat(dirFd.Get(), ".", &self, 0) != 0)
        return Fail(DriveStatus::NotReady, errno);
    const int scanFd = ::dup(dirFd.Get());
    if (scanFd < 0)
        return Fail(DriveStatus::NotReady, errno);
    const DriveStatus status = ReadNames(scanFd);
    if (status == DriveStatus::Ok)
        Order();
    return status;
}

DriveStatus HostDirectory::ReadNames(int scanFd)
{
    FileDescriptor scan(scanFd);
    // The listing owns the descriptor once it is open, and closes it with itself.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(scan.Get()), ::closedir);
    if (!listing)
        return Fail(DriveStatus::NotReady, errno);
    (void)scan.Release();
    DIR* dir = listing.get();
    // The printer's file is a device, not a file of the drive, wherever it lies.
    struct stat printer {};
    const bool hasPrinter = !context.printerPath.empty() && ::stat(context.printerPath.c_str(), &printer) == 0;
    namePool.clear();
    listed.clear();
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (d == nullptr)
            break;
        const std::string_view name = d->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(dirFd.Get(), d->d_name, &st, 0) != 0) {
            // A dangling link (one whose target is missing or runs through a file), a
            // link loop, or an entry gone since the listing is left out; any other
            // failure means the disk cannot be read as it is.
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR || error == ELOOP)
                continue;
            return Fail(DriveStatus::NotReady, error);
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            continue;
        if (hasPrinter && st.st_dev == printer.st_dev && st.st_ino == printer.st_ino)
            continue;
        listed.push_back({static_cast<uint32_t>(namePool.size()), static_cast<uint32_t>(name.size()),
                          EntryFor(st, name.front() == '.')});
        namePool.insert(namePool.end(), name.begin(), name.end());
    }
    if (errno != 0)
        return Fail(DriveStatus::NotReady, errno);
    return DriveStatus::Ok;
}

void HostDirectory::Order()
{
    count = listed.size();
    order.resize(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = static_cast<uint32_t>(i);
    const auto nameOf = [this](uint32_t i) {
        return std::string_view(namePool.data() + listed[i].nameOffset, listed[i].nameLength);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return nameOf(a) < nameOf(b); });
    sortedNames.resize(count);
    names.resize(count);
    entries.resize(count);
    for (size_t i = 0; i < count; ++i)
        sortedNames[i] = nameOf(order[i]);
    namer.Assign({sortedNames.data(), count}, {names.data(), count});
    for (size_t i = 0; i < count; ++i) {
        entries[i] = listed[order[i]].entry;
        entries[i].SetName(names[i]);
    }
}

DriveStatus HostDirectory::Open(size_t index, OpenFile& file)
{
    if (index >= count || !dirFd)
        return Fail(DriveStatus::Failed, ENOENT);
    const CName name(HostName(index));
    // Non-blocking, so that a FIFO put in the file's place since the scan cannot hang us.
    FileDescriptor fd(::openat(dirFd.Get(), name.text, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        const bool plainFailure = error == ENOENT || error == EACCES || error == EISDIR || error == ELOOP ||
                                  error == ENXIO || error == EPERM;
        return Fail(plainFailure ? DriveStatus::Failed : DriveStatus::NotReady, error);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(DriveStatus::Failed, EISDIR);
    file.fd = std::move(fd);
    file.size = static_cast<uint64_t>(st.st_size);
    return DriveStatus::Ok;
}

RecordRead HostDirectory::ReadRecord(OpenFile& file, std::span<uint8_t, 128> record)
{
    // The common case of a sequential read: the whole record lies in the bytes read
    // ahead, and is taken as one fixed-size copy.
    if (!file.writing && file.readPosition >= file.bufferStart &&
        file.readPosition - file.bufferStart <= file.bufferLength &&
        file.bufferLength - (file.readPosition - file.bufferStart) >= record.size()) {
        std::memcpy(record.data(), file.buffer.data() + (file.readPosition - file.bufferStart), record.size());
        file.readPosition += record.size();
        return RecordRead::Full;
    }
    if (file.writing && Flush(file) != WriteResult::Done)
        return RecordRead::ReadFailure;
    size_t got = 0;
    while (got < record.size()) {
        const uint64_t at = file.readPosition + got;
        if (at >= file.bufferStart && at < file.bufferStart + file.bufferLength) {
            const size_t from = static_cast<size_t>(at - file.bufferStart);
            const size_t n = std::min(record.size() - got, file.bufferLength - from);
            std::memcpy(record.data() + got, file.buffer.data() + from, n);
            got += n;
            continue;
        }
        const ssize_t n = RetryOnInterrupt(
            [&] { return ::pread(file.fd.Get(), file.buffer.data(), file.buffer.size(), static_cast<off_t>(at)); });
        if (n < 0) {
            lastError = errno;
            file.bufferLength = 0;
            return RecordRead::ReadFailure;
        }
        file.bufferStart = at;
        file.bufferLength = static_cast<size_t>(n);
        if (n == 0)
            break;
    }
    file.readPosition += got;
    if (got == 0)
        return RecordRead::EndOfFile;
    if (got == record.size())
        return RecordRead::Full;
    std::memset(record.data() + got, 0, record.size() - got);
    return RecordRead::Partial;
}

// A created file's host name is its NAME.EXT, so the path is the folder's and that name.
std::string HostDirectory::FilePath(std::string_view nameExt) const
{
    std::string joined = path;
    if (!joined.ends_with('/'))
        joined += '/';
    if (!folder.empty())
        joined.append(folder).append("/");
    return joined.append(nameExt);
}

// The folder entered, opened beneath the drive's folder: the kernel's RESOLVE_BENEATH
// follows a link only while it stays inside (an absolute link, or one whose ".." climbs
// out, fails with EXDEV). A kernel without openat2 gets no links at all below the root.
int HostDirectory::OpenFolder() const
{
    FileDescriptor root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!root)
        return -1;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const auto opened = RetryOnInterrupt(
        [&] { return ::syscall(SYS_openat2, root.Get(), folder.c_str(), &how, sizeof how); });
    if (opened >= 0 || errno != ENOSYS)
        return static_cast<int>(opened);
    FileDescriptor at = std::move(root);
    for (size_t start = 0; start < folder.size();) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        const CName part(std::string_view(folder).substr(start, end - start));
        FileDescriptor next(::openat(at.Get(), part.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!next)
            return -1;
        at = std::move(next);
        start = end + 1;
    }
    return at.Release();
}

DriveStatus HostDirectory::EnterFolder(std::span<const DirName> folderPath)
{
    if (folderPath.size() > kMaxFolderDepth)
        return Fail(DriveStatus::Failed, ENAMETOOLONG);
    folder.clear();
    DriveStatus status = Rescan();
    std::string entered;
    for (const DirName& name : folderPath) {
        if (status != DriveStatus::Ok)
            break;
        size_t i = 0;
        while (i < count && !((entries[i].Attribute() & kAttrDirectory) != 0 && entries[i].Name() == name))
            ++i;
        if (i == count) {
            folder.clear();
            count = 0;
            return Fail(DriveStatus::Failed, ENOENT);
        }
        if (!entered.empty())
            entered += '/';
        entered.append(HostName(i));
        folder = entered;
        status = Rescan();
        // A link that leads out of the drive's folder is no folder of the drive.
        if (status != DriveStatus::Ok && (lastError == EXDEV || lastError == ELOOP)) {
            folder.clear();
            count = 0;
            return Fail(DriveStatus::Failed, lastError);
        }
    }
    if (status != DriveStatus::Ok)
        folder.clear();
    return status;
}

DriveStatus HostDirectory::Create(const DirName& name, OpenFile& file)
{
    char host[kCreatedNameBytes];
    if (!dirFd || !HostNameFor(name, codePage, host))
        return Fail(DriveStatus::Failed, EINVAL);
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].Name() != name)
            continue;
        if (entries[i].Attribute() & (kAttrHidden | kAttrSystem))
            return Fail(DriveStatus::Failed, EEXIST);
        // A subdirectory stays; a link to one is a link like any other.
        const CName other(HostName(i));
        struct stat st {};
        if (::fstatat(dirFd.Get(), other.text, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return Fail(DriveStatus::Failed, EEXIST);
        if (HostName(i) != host && ::unlinkat(dirFd.Get(), other.text, 0) != 0 && errno != ENOENT)
            return Fail(IsRefusal(errno) ? DriveStatus::WriteProtected : DriveStatus::NotReady, errno);
    }
    // The entry named NAME.EXT itself, whatever it is (a file, a link of any kind, a
    // dangling one included), gives way to a new regular file made in the directory:
    // the old name is removed and the new file made exclusively without following a
    // link, so no byte is ever written through a link or into a file that another name
    // also reaches. A link's target is never touched.
    for (int attempt = 0;; ++attempt) {
        struct stat st {};
        if (::fstatat(dirFd.Get(), host, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode) || IsPrinter(st))
                return Fail(DriveStatus::Failed, EEXIST);
            // A file this user may not write is refused as before, not replaced.
            if (S_ISREG(st.st_mode) && ::faccessat(dirFd.Get(), host, W_OK, AT_EACCESS) != 0 && IsRefusal(errno))
                return Fail(DriveStatus::WriteProtected, errno);
            if (::unlinkat(dirFd.Get(), host, 0) != 0 && errno != ENOENT)
                return Fail(IsRefusal(errno) ? DriveStatus::WriteProtected : DriveStatus::NotReady, errno);
        }
        const int fd = ::openat(dirFd.Get(), host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                                0666);
        if (fd >= 0) {
            file.fd.Reset(fd);
            file.size = 0;
            return DriveStatus::Ok;
        }
        const int error = errno;
        // Something took the name between the removal and the create: remove it again.
        if (error == EEXIST && attempt < 3)
            continue;
        if (IsRefusal(error))
            return Fail(DriveStatus::WriteProtected, error);
        const bool plainFailure = IsNoRoom(error) || error == EISDIR || error == ELOOP || error == EEXIST;
        return Fail(plainFailure ? DriveStatus::Failed : DriveStatus::NotReady, error);
    }
}

bool HostDirectory::IsPrinter(const struct stat& st) const
{
    struct stat printer {};
    return !context.printerPath.empty() && ::stat(context.printerPath.c_str(), &printer) == 0 &&
           printer.st_dev == st.st_dev && printer.st_ino == st.st_ino;
}

WriteResult HostDirectory::WriteOut(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = RetryOnInterrupt([&] {
            return ::pwrite(file.fd.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        });
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        lastError = n == 0 ? ENOSPC : errno;
        return IsNoRoom(lastError) ? WriteResult::DiskFull : WriteResult::DiskError;
    }
    return WriteResult::Done;
}

WriteResult HostDirectory::Flush(OpenFile& file)
{
    if (!file.writing)
        return WriteResult::Done;
    const WriteResult result = WriteOut(file, file.bufferStart, file.buffer.first(file.bufferLength));
    file.writing = false;
    file.bufferLength = 0;
    if (result != WriteResult::Done)
        file.writeFailed = true;
    return result;
}

WriteResult HostDirectory::Write(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes)
{
    if (file.writeFailed) {
        lastError = ENOSPC;
        return WriteResult::DiskFull;
    }
    // Bytes that go on where the buffered ones end are the common case (a file written
    // byte by byte from its start); anything else first writes the buffer out.
    if (!file.writing || offset != file.bufferStart + file.bufferLength) {
        if (const WriteResult r = Flush(file); r != WriteResult::Done)
            return r;
        file.writing = true;
        file.bufferStart = offset;
        file.bufferLength = 0;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        if (file.bufferLength == file.buffer.size()) {
            const uint64_t next = file.bufferStart + file.bufferLength;
            if (const WriteResult r = Flush(file); r != WriteResult::Done)
                return r;
            file.writing = true;
            file.bufferStart = next;
        }
        const size_t n = std::min(bytes.size() - done, file.buffer.size() - file.bufferLength);
        std::memcpy(file.buffer.data() + file.bufferLength, bytes.data() + done, n);
        file.bufferLength += n;
        done += n;
    }
    file.size = std::max(file.size, offset + bytes.size());
    return WriteResult::Done;
}

WriteResult HostDirectory::SetSize(OpenFile& file, uint64_t size)
{
    if (const WriteResult r = Flush(file); r != WriteResult::Done)
        return r;
    file.bufferLength = 0;
    if (::ftruncate(file.fd.Get(), static_cast<off_t>(size)) != 0) {
        lastError = errno;
        return IsNoRoom(lastError) || lastError == EINVAL ? WriteResult::DiskFull : WriteResult::DiskError;
    }
    file.size = size;
    return WriteResult::Done;
}

DriveStatus HostDirectory::Close(OpenFile& file)
{
    const WriteResult flushed = Flush(file);
    file.fd.Close();
    if (flushed == WriteResult::DiskError)
        return IsRefusal(lastError) ? DriveStatus::WriteProtected : DriveStatus::NotReady;
    return flushed == WriteResult::Done ? DriveStatus::Ok : DriveStatus::Failed;
}

DriveStatus HostDirectory::Delete(size_t index)
{
    if (index >= count || !dirFd)
        return Fail(DriveStatus::Failed, ENOENT);
    const CName name(HostName(index));
    const int result = ::unlinkat(dirFd.Get(), name.text, 0);
    if (result == 0)
        return DriveStatus::Ok;
    const int error = errno;
    if (IsRefusal(error))
        return Fail(DriveStatus::WriteProtected, error);
    return Fail(error == ENOENT || error == EISDIR ? DriveStatus::Failed : DriveStatus::NotReady, error);
}

}  // namespace platform::host
