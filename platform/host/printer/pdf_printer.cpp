// The PDF printer of pdf_printer.h. Takes the printout's bytes from the temporary file
// HostPrinter wrote them to; a first pass measures the widest line and the longest page,
// the second lays out one sheet at a time in a PageGrid and draws it on cairo's PDF
// surface with glyphs of a monospaced font that fontconfig finds. The document is drawn
// into a file of its own and reaches its destination only when it is complete.
#include "platform/host/printer/pdf_printer.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <paper.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/host/printer/escp_drawing.h"
#include "platform/host/printer/escp_interpreter.h"
#include "platform/host/printer/progress_line.h"
#include "platform/host/run/file_descriptor.h"

namespace platform::host {
namespace {

constexpr double kPointsPerInch = 72;
constexpr double kMargin = 36;  // half an inch on every side
constexpr std::array<double, 4> kCpiSteps = {10, 12, 15, 17.1};
constexpr std::array<double, 2> kLpiSteps = {6, 8};
// A monospaced font's advance is about 0.6 em: the glyph size of a pitch.
constexpr double kAdvanceEm = 0.6;
// A character struck twice is drawn a second time this far to the right (at most an
// eighth of a place), as a line printer's double strike thickens its strokes.
constexpr double kBoldOffset = 0.4;
// No mode to give a new document: the one it was made with stays.
constexpr mode_t kNoMode = static_cast<mode_t>(-1);
// A fixed date, so that the same printout gives the same file.
constexpr const char* kCreationDate = "1980-01-01T00:00:00Z";
// The family asked for, then any face fontconfig counts as monospace.
constexpr const char* kFontFamily = "DejaVu Sans Mono,monospace";
// The proportional face of the same family, for the ESC/P codes' proportional mode.
constexpr const char* kProportionalFamily = "DejaVu Sans,sans-serif";

// How many places (or lines) of `pitch` per inch fit `points`; the small allowance keeps
// a pitch that just fits from losing its last place to rounding.
int Fitting(double points, double pitch) { return static_cast<int>(std::floor(points / kPointsPerInch * pitch + 1e-6)); }

double FitPitch(double set, int64_t needed, double points, std::span<const double> steps, double limit)
{
    if (set > 0)
        return set;
    for (const double step : steps) {
        if (needed <= Fitting(points, step))
            return step;
    }
    return std::min(limit, static_cast<double>(needed) / (points / kPointsPerInch));
}

// The size of a paper libpaper knows by `name` (in any case), when the printer can use it.
bool NamedPaper(const char* name, Paper& paper)
{
    const struct paper* info = paperinfo(name);
    const Paper named{info != nullptr ? paperpswidth(info) : 0, info != nullptr ? paperpsheight(info) : 0};
    if (!IsUsablePaper(named))
        return false;
    paper = named;
    return true;
}

// The system's paper as libpaper names it (PAPERSIZE, else PAPERCONF or /etc/papersize);
// false when the system names none. An unknown name or a size the printer cannot use is
// given in `unusable` and A4 taken.
bool SystemPaper(Paper& paper, std::string& unusable)
{
    paperinit();
    char* name = systempapername();
    bool named = name != nullptr && name[0] != '\0';
    if (named) {
        if (!NamedPaper(name, paper))
            unusable = name;
    }
    std::free(name);
    paperdone();
    return named;
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

FileDescriptor OpenUnnamed(const std::string& directory, int flags)
{
    return FileDescriptor(
        RetryOnInterrupt([&] { return ::open(directory.c_str(), O_TMPFILE | flags | O_CLOEXEC, 0666); }));
}

// Whether an unnamed file could not be made only because the file system (or the
// kernel) has none, rather than because the directory cannot be written.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A file of `directory` that has no name: an O_TMPFILE, else a short-named file removed
// at once. None, with errno, when neither can be made.
FileDescriptor OpenNameless(const std::string& directory)
{
    FileDescriptor fd = OpenUnnamed(directory, O_RDWR);
    if (fd || !NoUnnamedFiles(errno))
        return fd;
    std::string pattern = directory + "/.zdos-XXXXXX";
    FileDescriptor named(::mkostemp(pattern.data(), O_CLOEXEC));
    if (named)
        ::unlink(pattern.c_str());
    return named;
}

// A nameless file beside the document, or, when the document is not made there
// (`besideOnly` false) and that directory cannot hold one, in the temporary folder.
FileDescriptor OpenScratch(const std::string& documentPath, const std::string& temporaryFolder, bool besideOnly,
                           int& error)
{
    FileDescriptor fd = OpenNameless(DirectoryOf(documentPath));
    if (!fd && !besideOnly)
        fd = OpenNameless(temporaryFolder);
    if (!fd)
        error = errno;
    return fd;
}

FileDescriptor OpenPath(const char* path, int flags, mode_t mode = 0)
{
    return FileDescriptor(RetryOnInterrupt([&] { return ::open(path, flags, mode); }));
}

bool WriteAllAt(int fd, const unsigned char* data, size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t n = RetryOnInterrupt([&] { return ::pwrite(fd, data, length, offset); });
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// The document file while it is drawn, gathering cairo's small writes in the printer's
// buffer (made at start with it).
class OutputFile {
public:
    explicit OutputFile(std::span<unsigned char> buffer) : buffer(buffer) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile()
    {
        // Closed before its temporary name is removed, the order the printer always took.
        fd.Close();
        if (!tempName.empty())
            ::unlink(tempName.c_str());
    }

    // For a document renamed into place: a file of the document's directory, unnamed
    // when the file system has such files and /proc can name it at the end.
    bool OpenBeside(const std::string& directory)
    {
        if (::access("/proc/self/fd", X_OK) == 0) {
            fd = OpenUnnamed(directory, O_RDWR);
            if (fd)
                return true;
            if (!NoUnnamedFiles(errno))
                return Failed(errno);
        }
        std::string pattern = directory + "/.zdos-XXXXXX";
        fd.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd)
            return Failed(errno);
        tempName = pattern;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.Get(), 0666 & ~mask);
        return true;
    }

    // For a document copied or sent elsewhere.
    bool OpenScratchFor(const std::string& documentPath, const std::string& temporaryFolder)
    {
        int e = 0;
        fd = OpenScratch(documentPath, temporaryFolder, false, e);
        return fd || Failed(e);
    }

    cairo_status_t Write(const unsigned char* data, unsigned int length)
    {
        while (length > 0 && error == 0) {
            if (used == buffer.size())
                Drain();
            const size_t n = std::min<size_t>(length, buffer.size() - used);
            std::memcpy(buffer.data() + used, data, n);
            used += n;
            data += n;
            length -= static_cast<unsigned int>(n);
        }
        return error == 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    }

    // Writes out the rest, makes the file durable (unless `quick`: a signal asked for
    // the end) and puts it in place of `target`, with `mode` unless it is kNoMode.
    bool Publish(const std::string& directory, const std::string& target, mode_t mode, bool quick)
    {
        Drain();
        if (error != 0)
            return false;
        if (mode != kNoMode && ::fchmod(fd.Get(), mode) != 0)
            return Failed(errno);
        if (!quick && ::fdatasync(fd.Get()) != 0 && errno != EINVAL)
            return Failed(errno);
        if (tempName.empty() && !Link(directory))
            return false;
        if (::rename(tempName.c_str(), target.c_str()) != 0)
            return Failed(errno);
        tempName.clear();
        return true;
    }

    // Copies the document over the start of `target` and cuts it there: the file keeps
    // its inode, its other names and its mode. The room is made sure of first, so a
    // document that does not fit leaves the old one as it was.
    bool CopyInto(int target, bool quick)
    {
        if (!ReserveIn(target))
            return false;
        for (off_t offset = 0; error == 0;) {
            const ssize_t n = RetryOnInterrupt([&] { return ::pread(fd.Get(), buffer.data(), buffer.size(), offset); });
            if (n < 0)
                return Failed(errno);
            if (n == 0) {
                if (::ftruncate(target, offset) != 0)
                    return Failed(errno);
                break;
            }
            if (!WriteAllAt(target, buffer.data(), static_cast<size_t>(n), offset))
                return Failed(errno);
            offset += n;
        }
        if (error == 0 && !quick && ::fdatasync(target) != 0 && errno != EINVAL)
            return Failed(errno);
        return error == 0;
    }

    // The finished document, read from its start, for the caller to send; none on
    // failure.
    FileDescriptor HandOver()
    {
        Drain();
        if (error != 0)
            return {};
        if (::lseek(fd.Get(), 0, SEEK_SET) != 0) {
            Failed(errno);
            return {};
        }
        return std::move(fd);
    }

    int Error() const { return error; }
    // Whether the document failed for want of room before the target was touched.
    bool RoomRefused() const { return roomRefused; }

private:
    bool Failed(int e)
    {
        error = e != 0 ? e : EIO;
        return false;
    }

    void Drain()
    {
        // Into a file of the printer's own: a write that fails, or takes nothing, ends it.
        for (size_t done = 0; error == 0 && done < used;) {
            const ssize_t n = RetryOnInterrupt([&] { return ::write(fd.Get(), buffer.data() + done, used - done); });
            if (n <= 0)
                Failed(n < 0 ? errno : 0);
            else
                done += static_cast<size_t>(n);
        }
        used = 0;
    }

    // Makes sure the whole document fits in `target` before a byte of it changes: the
    // blocks it needs beyond those the file already holds are reserved, its length and
    // bytes left as they were. A file system without such reservations gets the C
    // library's past the old end (its stand-in writes a zero into each block there, and
    // reads the blocks it is given before the end, which a file open only for writing
    // cannot): the file is lengthened, and its old length put back when that fails. On a
    // copy-on-write file system the blocks the old file holds are not promised.
    bool ReserveIn(int target)
    {
        Drain();
        if (error != 0)
            return false;
        struct stat document {}, old {};
        if (::fstat(fd.Get(), &document) != 0 || ::fstat(target, &old) != 0)
            return Failed(errno);
        if (RetryOnInterrupt([&] { return ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, document.st_size); }) == 0)
            return true;
        if (errno != EOPNOTSUPP)
            return NoRoom(errno);
        if (document.st_size <= old.st_size)
            return true;
        if (RetryOnInterrupt([&] {
                errno = ::posix_fallocate(target, old.st_size, document.st_size - old.st_size);
                return errno == 0 ? 0 : -1;
            }) == 0)
            return true;
        const int e = errno;
        struct stat now {};
        if (::fstat(target, &now) == 0 && now.st_size != old.st_size && ::ftruncate(target, old.st_size) != 0)
            return Failed(errno);
        return NoRoom(e);
    }

    bool NoRoom(int e)
    {
        roomRefused = true;
        return Failed(e);
    }

    // Gives the unnamed file a short temporary name beside the target, so that a target
    // name of any length the file system takes can be replaced.
    bool Link(const std::string& directory)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = directory + "/.zdos" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName = std::move(name);
                return true;
            }
            if (errno != EEXIST)
                return Failed(errno);
        }
        return Failed(EEXIST);
    }

    FileDescriptor fd;
    int error = 0;
    bool roomRefused = false;
    std::string tempName;  // the file's name until it replaces the target
    size_t used = 0;
    std::span<unsigned char> buffer;
};

cairo_status_t WriteToOutput(void* closure, const unsigned char* data, unsigned int length)
{
    return static_cast<OutputFile*>(closure)->Write(data, length);
}

struct CairoDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); }
    void operator()(cairo_scaled_font_t* f) const { cairo_scaled_font_destroy(f); }
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, CairoDeleter>;

// Whether the face of a match is monospaced by its own spacing: the match itself carries
// the spacing asked for when the face has none of its own (a proportional face).
bool Monospaced(FcPattern* match)
{
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch)
        return false;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    Owned<FcPattern> face(FcPatternCreate());
    if (!face)
        return false;
    FcPatternAddString(face.get(), FC_FILE, file);
    FcPatternAddInteger(face.get(), FC_INDEX, index);
    FcObjectSet* wanted = FcObjectSetBuild(FC_SPACING, nullptr);
    FcFontSet* faces = FcFontList(nullptr, face.get(), wanted);
    FcObjectSetDestroy(wanted);
    bool mono = false;
    for (int i = 0; faces != nullptr && i < faces->nfont; ++i) {
        int spacing = FC_PROPORTIONAL;
        if (FcPatternGetInteger(faces->fonts[i], FC_SPACING, 0, &spacing) == FcResultMatch)
            mono = mono || spacing == FC_MONO || spacing == FC_CHARCELL;
    }
    if (faces != nullptr)
        FcFontSetDestroy(faces);
    return mono;
}

// The face fontconfig offers for `family` at `weight`, as a cairo font face; none when it
// has none, or when `monospaced` is asked and its best match is not (a proportional face
// drawn on the printer's fixed places would overlap).
Owned<cairo_font_face_t> MatchFace(const char* family, int weight, bool monospaced)
{
    Owned<FcPattern> pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family)));
    if (!pattern)
        return nullptr;
    if (monospaced)
        FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
    if (weight != FC_WEIGHT_REGULAR)
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Owned<FcPattern> match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match || (monospaced && !Monospaced(match.get())))
        return nullptr;
    Owned<cairo_font_face_t> face(cairo_ft_font_face_create_for_pattern(match.get()));
    if (cairo_font_face_status(face.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return face;
}

// The monospaced font of the printer's family.
Owned<cairo_font_face_t> FindFont(int weight = FC_WEIGHT_REGULAR) { return MatchFace(kFontFamily, weight, true); }

// The proportional face of the family, for proportional spacing.
Owned<cairo_font_face_t> FindProportionalFont(int weight = FC_WEIGHT_REGULAR)
{
    return MatchFace(kProportionalFamily, weight, false);
}

Owned<cairo_scaled_font_t> ScaledFont(cairo_font_face_t* face, double width, double height)
{
    cairo_matrix_t size, identity;
    cairo_matrix_init(&size, width, 0, 0, height, 0, 0);
    cairo_matrix_init_identity(&identity);
    Owned<cairo_font_options_t> options(cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    return Owned<cairo_scaled_font_t>(cairo_scaled_font_create(face, &size, &identity, options.get()));
}

// The font's glyph index for each byte that strikes: ASCII as itself, 7Fh and 80h-FFh
// as their code page glyphs.
std::array<unsigned long, 256> GlyphIndexes(cairo_scaled_font_t* font, const CodePage& page)
{
    std::array<unsigned long, 256> indexes{};
    for (int byte = 0x21; byte <= 0xFF; ++byte) {
        const char ascii = static_cast<char>(byte);
        const std::string_view text = byte < 0x7F ? std::string_view(&ascii, 1) : page.GlyphUtf8(static_cast<uint8_t>(byte));
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.data(), static_cast<int>(text.size()), &glyphs, &count,
                                             nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS && count > 0)
            indexes[static_cast<size_t>(byte)] = glyphs[0].index;
        cairo_glyph_free(glyphs);
    }
    return indexes;
}

// Where the glyphs of a sheet go on the page, in points.
struct SheetLayout {
    double left = kMargin;
    double advance = 0;     // one place
    double linePitch = 0;   // one line
    double baseline = 0;    // of the first line
    double boldOffset = 0;  // of the second strike of a bold character
};

// Draws each sheet the SheetFiller hands on, and asks the watch after each one whether
// the drawing goes on.
class SheetDrawer final : public SheetSink {
public:
    SheetDrawer(cairo_t* cr, const SheetLayout& layout, const std::array<unsigned long, 256>& indexes, RenderWatch* watch)
        : cr(cr), layout(layout), indexes(indexes), watch(watch)
    {
    }

    bool Sheet(const PageGrid& grid) override
    {
        for (int row = 0; row < grid.Rows(); ++row)
            DrawRow(grid, row);
        cairo_show_page(cr);
        return watch == nullptr || !watch->StopDrawing();
    }

private:
    void Add(unsigned long index, double x, double y) { glyphs[n++] = {index, x, y}; }

    void DrawRow(const PageGrid& grid, int row)
    {
        const int end = grid.RowEnd(row);
        if (end == 0)
            return;
        const double y = layout.baseline + row * layout.linePitch;
        n = 0;
        for (int layer = 0; layer < kStrikeLayers; ++layer) {
            bool more = false;
            for (int column = 0; column < end; ++column) {
                const uint8_t byte = grid.At(row, column)[static_cast<size_t>(layer)];
                if (byte == 0)
                    continue;
                const double x = layout.left + column * layout.advance;
                Add(indexes[byte], x, y);
                if ((grid.BoldLayers(row, column) >> layer & 1) != 0)
                    Add(indexes[byte], x + layout.boldOffset, y);
                more = more || (layer + 1 < kStrikeLayers && grid.At(row, column)[static_cast<size_t>(layer + 1)] != 0);
            }
            if (!more)
                break;
        }
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(n));
    }

    cairo_t* cr;
    SheetLayout layout;
    const std::array<unsigned long, 256>& indexes;
    RenderWatch* watch;
    size_t n = 0;
    std::array<cairo_glyph_t, kGridColumns * kStrikeLayers * 2> glyphs{};
};

// The plain printer's head and the sink it strikes into, fed as the interpreter is.
template <typename Sink>
struct HeadOn {
    explicit HeadOn(Sink& sink) : sink(sink) {}
    Sink& sink;
    PrintHead head;
    void Feed(std::span<const uint8_t> bytes) { head.Feed(bytes, sink); }
    void End() { head.End(sink); }
};

}  // namespace

void TakeSystemPaper(PdfSettings& settings, PaperRefusals& refused)
{
    if (!settings.paperName.empty()) {
        paperinit();
        settings.paperSet = NamedPaper(settings.paperName.c_str(), settings.paper);
        paperdone();
        if (!settings.paperSet)
            refused.setting = settings.paperName;
    }
    if (!settings.paperSet)
        SystemPaper(settings.paper, refused.system);
}

PdfPitch ChoosePitch(const PdfSettings& settings, int64_t widest, int64_t longest)
{
    const double width = settings.paper.width - 2 * kMargin;
    const double height = settings.paper.height - 2 * kMargin;
    PdfPitch pitch;
    pitch.cpi = FitPitch(settings.cpi, widest, width, kCpiSteps, kMaxCpi);
    pitch.lpi = FitPitch(settings.lpi, longest, height, kLpiSteps, kMaxLpi);
    pitch.columns = std::clamp(Fitting(width, pitch.cpi), 1, kGridColumns);
    pitch.rows = std::clamp(Fitting(height, pitch.lpi), 1, kGridRows);
    return pitch;
}

PdfPrinter::PdfPrinter(const PdfSettings& settings, const CodePage* page, std::string path)
    : settings(settings), path(std::move(path)), codePage(&defaultPage)
{
    SetCodePage(page);
}

void PdfPrinter::Close()
{
    target.Close();
    store.Close();
}

bool PdfPrinter::Open(std::string_view& what, int& error)
{
    what = "cannot open";
    struct stat entry {};
    const bool found = ::lstat(path.c_str(), &entry) == 0;
    if (found && S_ISREG(entry.st_mode)) {
        // A file is replaced only where the text printer could write it: opened to see
        // that, and closed again at once.
        if (!OpenPath(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
            error = errno;
            return false;
        }
        delivery = PdfDelivery::Replace;
        replacing = true;
        replacedMode = entry.st_mode & 07777;
    } else if (!found && errno == ENOENT) {
        delivery = PdfDelivery::Replace;
    } else if (struct stat kind {}; ::stat(path.c_str(), &kind) == 0 && (S_ISFIFO(kind.st_mode) || S_ISCHR(kind.st_mode))) {
        // A FIFO or a character device, directly or through a link: opened only when the
        // document is sent, as the text printer opens it (so a FIFO's reader sees one
        // writer, and the link's protection and the permissions apply then).
        delivery = PdfDelivery::Device;
    } else if (found && S_ISBLK(kind.st_mode)) {
        what = "cannot open: a block device takes no PDF document";
        error = 0;
        return false;
    } else {
        // A link to a file or to nothing, or something that is no file: opened as the
        // text printer opens it, so that the kernel's protection of links and the
        // permissions of the target apply, and a dangling link's target is made.
        FileDescriptor fd = OpenPath(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        struct stat info {};
        if (!fd) {
            error = errno;
            return false;
        }
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            // Changed under the name since it was looked at: refused, written nowhere
            // (closed as `fd` goes).
            what = "cannot open: not a file, FIFO or character device";
            error = 0;
            return false;
        }
        delivery = PdfDelivery::Through;
        target = std::move(fd);
    }
    store = OpenScratch(path, settings.temporaryFolder, delivery == PdfDelivery::Replace, error);
    if (!store && replacing && (error == EACCES || error == EPERM)) {
        // A file this user may write in a folder it may not: written in place, as the
        // text printer would write it.
        target = OpenPath(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (target) {
            delivery = PdfDelivery::Through;
            store = OpenScratch(path, settings.temporaryFolder, false, error);
        }
    }
    return store.IsOpen();
}

PdfOutcome PdfPrinter::Render(RenderWatch* watch)
{
    PdfOutcome outcome;
    outcome.pages = PagesStored();
    const auto stop = [&] { return watch != nullptr && watch->StopDrawing(); };
    // Reads the whole store into a machine (the plain head and its sink, or the ESC/P
    // interpreter), asking the watch at each part; false when a read fails.
    const auto feed = [&](auto& machine, auto stopHere) {
        for (off_t offset = 0;;) {
            const ssize_t n =
                RetryOnInterrupt([&] { return ::pread(store.Get(), chunk.data(), chunk.size(), offset); });
            if (n < 0) {
                outcome.what = "cannot read the printout back";
                outcome.error = errno;
                return false;
            }
            if (n == 0)
                break;
            machine.Feed(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
            offset += n;
            if (stopHere())
                return true;
        }
        machine.End();
        return true;
    };
    const bool escp = settings.printer == PrinterKind::Escp;
    if (stop()) {
        outcome.stopped = true;
        return outcome;
    }
    PrintoutMeasure measure;
    EscpMeasure escpMeasure;
    // The printout's length, so that both passes drop the same bit image cut short.
    struct stat stored {};
    if (::fstat(store.Get(), &stored) != 0) {
        outcome.what = "cannot read the printout back";
        outcome.error = errno;
        return outcome;
    }
    // The fonts are found before the measure, so that proportional mode's widths (the
    // proportional face's advances against the monospaced face's) are the same in both
    // passes; a missing monospaced font is said once the printout is measured.
    const Owned<cairo_font_face_t> face = FindFont();
    double advanceEm = kAdvanceEm;
    std::array<unsigned long, 256> indexes{};
    if (face) {
        const Owned<cairo_scaled_font_t> unit = ScaledFont(face.get(), 1, 1);
        cairo_text_extents_t zero{};
        indexes = GlyphIndexes(unit.get(), *codePage);
        cairo_glyph_t probe = {indexes['0'], 0, 0};
        cairo_scaled_font_glyph_extents(unit.get(), &probe, 1, &zero);
        advanceEm = zero.x_advance > 0 ? zero.x_advance : kAdvanceEm;
    }
    Owned<cairo_font_face_t> proportionalFace, proportionalBold;
    EscpProportional proportional;
    if (escp && face) {
        proportionalFace = FindProportionalFont();
        proportionalBold = FindProportionalFont(FC_WEIGHT_BOLD);
        proportional = EscpProportionalWidths(proportionalFace.get(), *codePage, advanceEm);
    }
    const EscpProportional* widths = proportional.em > 0 ? &proportional : nullptr;
    EscpInterpreter measuring(escpMeasure, {0, stored.st_size, widths});
    HeadOn<PrintoutMeasure> measuringHead(measure);
    bool measureStopped = false;
    if (!(escp ? feed(measuring, [&] { return measureStopped = stop(); })
               : feed(measuringHead, [&] { return measureStopped = stop(); })))
        return outcome;
    if (measureStopped) {
        outcome.stopped = true;
        return outcome;
    }
    outcome.pages = escp ? escpMeasure.Pages() : measure.Pages();
    const PdfPitch pitch = escp ? ChoosePitch(settings, escpMeasure.Widest(), escpMeasure.Longest())
                                : ChoosePitch(settings, measure.Widest(), measure.Longest());
    ProgressLine progress(STDERR_FILENO, outcome.pages);

    if (!face) {
        outcome.what = "no monospaced font found through fontconfig (fonts-dejavu-core gives one)";
        return outcome;
    }

    SheetLayout layout;
    layout.advance = kPointsPerInch / pitch.cpi;
    layout.linePitch = kPointsPerInch / pitch.lpi;
    layout.boldOffset = std::min(kBoldOffset, layout.advance / 8);
    // The glyphs are as wide as a place exactly and as tall as the pitch makes them,
    // but never taller than a line; each sits in the middle of its line.
    const double glyphHeight = std::min(layout.advance / kAdvanceEm, layout.linePitch);
    layout.baseline = kMargin + layout.linePitch / 2 + 0.25 * glyphHeight;
    const Owned<cairo_scaled_font_t> font = ScaledFont(face.get(), layout.advance / advanceEm, glyphHeight);

    OutputFile file(outputBuffer);
    const std::string directory = DirectoryOf(path);
    if (!(delivery == PdfDelivery::Replace ? file.OpenBeside(directory) : file.OpenScratchFor(path, settings.temporaryFolder))) {
        outcome.what = "cannot write";
        outcome.error = file.Error();
        return outcome;
    }
    Owned<cairo_surface_t> surface(
        cairo_pdf_surface_create_for_stream(WriteToOutput, &file, settings.paper.width, settings.paper.height));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, kCreationDate);
    const Owned<cairo_t> cr(cairo_create(surface.get()));
    cairo_set_scaled_font(cr.get(), font.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);

    // Between sheets the watch is asked at each part of the printout, so that a stretch
    // that fills no sheet (blank lines, bytes that print nothing) is not deaf either.
    const auto draw = [&](auto& machine, auto& drawn) {
        if (!feed(machine, [&] {
                progress.Drawn(drawn.PagesDone());
                if (!drawn.Stopped() && stop())
                    drawn.Stop();
                return drawn.Stopped();
            }))
            return false;
        outcome.sheets = drawn.SheetsDone();
        outcome.pagesDrawn = drawn.PagesDone();
        outcome.stopped = drawn.Stopped();
        return true;
    };
    if (escp) {
        // The printer's pica and sixth of an inch become the fitted pitch: a page of
        // plain text lies as the plain printer lays it, and the codes' own pitches and
        // spacings are scaled with it.
        EscpLayout escpLayout;
        escpLayout.width = settings.paper.width - 2 * kMargin;
        escpLayout.height = settings.paper.height - kMargin;
        escpLayout.scaleX = layout.advance / kEscpPica;
        escpLayout.scaleY = layout.linePitch / kEscpLine;
        escpLayout.glyphHeight = glyphHeight;
        escpLayout.baselineDrop = layout.baseline - kMargin;
        escpLayout.advanceEm = advanceEm;
        // The bold face of the same family draws ESC E and ESC G as one strike of text
        // (a reader meets it once, the document stays small); without one, the second
        // strike is drawn beside the first.
        const Owned<cairo_font_face_t> bold = FindFont(FC_WEIGHT_BOLD);
        const EscpFaces faces{face.get(), bold.get(), widths != nullptr ? proportionalFace.get() : nullptr,
                              widths != nullptr ? proportionalBold.get() : nullptr};
        EscpDrawer escpDrawer(cr.get(), faces, *codePage, escpLayout, watch);
        EscpInterpreter drawing(escpDrawer, {pitch.rows * kEscpLine, stored.st_size, widths});
        if (!draw(drawing, escpDrawer))
            return outcome;
        // A printout of codes alone starts no page: it is one blank sheet, as a byte
        // that prints nothing is on the plain printer.
        if (outcome.sheets == 0 && !outcome.stopped) {
            cairo_show_page(cr.get());
            outcome.sheets = 1;
        }
    } else {
        grid.Size(pitch.rows, pitch.columns);
        SheetDrawer drawer(cr.get(), layout, indexes, watch);
        SheetFiller filler(grid, drawer);
        HeadOn<SheetFiller> head(filler);
        if (!draw(head, filler))
            return outcome;
    }
    if (outcome.stopped && outcome.sheets == 0)
        return outcome;
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        outcome.what = "cannot write";
        outcome.error = file.Error() != 0 ? file.Error() : EIO;
        return outcome;
    }
    bool done = true;
    switch (delivery) {
    case PdfDelivery::Replace:
        done = file.Publish(directory, path, replacing ? replacedMode : kNoMode, outcome.stopped);
        break;
    case PdfDelivery::Through:
        done = file.CopyInto(target.Get(), outcome.stopped);
        break;
    case PdfDelivery::Device:
        outcome.document = file.HandOver();
        done = outcome.document.IsOpen();
        break;
    }
    if (!done) {
        outcome.what = file.RoomRefused() ? "cannot reserve room for the document" : "cannot write";
        outcome.error = file.Error();
        outcome.oldStays = file.RoomRefused();
        return outcome;
    }
    outcome.published = true;
    return outcome;
}

}  // namespace platform::host
