// The PDF printer of pdf_printer.h. Takes the printout's bytes from the temporary file
// HostPrinter wrote them to; a first pass measures the widest line and the longest page,
// the second lays out one sheet at a time in a PageGrid and draws it on cairo's PDF
// surface with glyphs of a monospaced font that fontconfig finds.
#include "platform/host/printer/pdf_printer.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "platform/host/run/file_descriptor.h"
#include "platform/host/run/host_run.h"
#include "platform/host/run/host_signals.h"

namespace platform::host {
namespace {

constexpr double kPointsPerInch = 72;
constexpr double kMargin = 36;  // half an inch on every side
constexpr std::array<double, 4> kCpiSteps = {10, 12, 15, 17.1};
constexpr std::array<double, 2> kLpiSteps = {6, 8};
// A monospaced font's advance is about 0.6 em: the glyph size of a pitch.
constexpr double kAdvanceEm = 0.6;
// A fixed date, so that the same printout gives the same file.
constexpr const char* kCreationDate = "1980-01-01T00:00:00Z";
constexpr const char* kFontFamily = "DejaVu Sans Mono";

double PaperWidth(Paper paper) { return paper == Paper::A4 ? 210 / 25.4 * kPointsPerInch : 612; }
double PaperHeight(Paper paper) { return paper == Paper::A4 ? 297 / 25.4 * kPointsPerInch : 792; }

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

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file the document replaces: a link is followed, so a link to a document keeps
// pointing to the document.
std::string TargetOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

int OpenUnnamed(const std::string& directory, int flags)
{
    int fd;
    do
        fd = ::open(directory.c_str(), O_TMPFILE | flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether an unnamed file could not be made only because the file system (or the
// kernel) has none, rather than because the directory cannot be written.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The document file while it is drawn, gathering cairo's small writes in the printer's
// buffer (made at start with it).
class OutputFile {
public:
    explicit OutputFile(std::span<unsigned char> buffer) : buffer(buffer) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile()
    {
        if (!tempName.empty())
            ::unlink(tempName.c_str());
    }

    bool Open(const std::string& directory, const std::string& base)
    {
        // An unnamed file needs /proc to get a name at the end.
        if (::access("/proc/self/fd", X_OK) == 0) {
            fd = OpenUnnamed(directory, O_WRONLY);
            owner.Reset(fd);
            if (fd >= 0)
                return true;
            if (!NoUnnamedFiles(errno))
                return Failed(errno);
        }
        std::string pattern = directory + "/." + base + ".XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        owner.Reset(fd);
        if (fd < 0)
            return Failed(errno);
        tempName = pattern;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        return true;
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

    // Writes out the rest, makes the file durable and puts it in place of `target`.
    bool Publish(const std::string& directory, const std::string& base, const std::string& target)
    {
        Drain();
        if (error != 0)
            return false;
        if (::fdatasync(fd) != 0 && errno != EINVAL)
            return Failed(errno);
        if (tempName.empty() && !Link(directory, base))
            return false;
        if (::rename(tempName.c_str(), target.c_str()) != 0)
            return Failed(errno);
        tempName.clear();
        return true;
    }

    int Error() const { return error; }

private:
    bool Failed(int e)
    {
        error = e != 0 ? e : EIO;
        return false;
    }

    void Drain()
    {
        size_t done = 0;
        if (error == 0) {
            const DrainOutcome outcome = DrainBuffer(fd, std::span<const uint8_t>(buffer.data(), used), done, {});
            if (outcome.end != DrainEnd::Done)
                Failed(outcome.error);
        }
        used = 0;
    }

    // Gives the unnamed file a temporary name beside the target.
    bool Link(const std::string& directory, const std::string& base)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = directory + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName = std::move(name);
                return true;
            }
            if (errno != EEXIST)
                return Failed(errno);
        }
        return Failed(EEXIST);
    }

    int fd = -1;
    FileDescriptor owner;  // closes fd when the file goes
    int error = 0;
    std::string tempName;  // the file's name until it replaces the target
    size_t used = 0;
    std::span<unsigned char> buffer;
};

cairo_status_t WriteToOutput(void* closure, const unsigned char* data, unsigned int length)
{
    return static_cast<OutputFile*>(closure)->Write(data, length);
}

// The widest line and the longest page of a printout, counted in places and lines that
// hold ink.
struct Measure {
    int64_t widest = 0;
    int64_t longest = 0;
    int64_t pageLines = 0;
    void Strike(int64_t line, int64_t column, uint8_t)
    {
        widest = std::max(widest, column + 1);
        pageLines = std::max(pageLines, line + 1);
    }
    void EndPage()
    {
        longest = std::max(longest, pageLines);
        pageLines = 0;
    }
};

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

// The monospaced font fontconfig offers for the family, as a cairo font face.
Owned<cairo_font_face_t> FindFont()
{
    Owned<FcPattern> pattern(FcNameParse(reinterpret_cast<const FcChar8*>(kFontFamily)));
    if (!pattern)
        return nullptr;
    FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Owned<FcPattern> match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match)
        return nullptr;
    Owned<cairo_font_face_t> face(cairo_ft_font_face_create_for_pattern(match.get()));
    if (cairo_font_face_status(face.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return face;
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
};

// Lays the printout's pages out in sheets and draws each sheet when it is full: at a
// form feed, or when a page runs on past the last line of its sheet.
class SheetDrawer {
public:
    SheetDrawer(PageGrid& grid, cairo_t* cr, const SheetLayout& layout, const std::array<unsigned long, 256>& indexes,
                bool watchSignals)
        : grid(grid), cr(cr), layout(layout), indexes(indexes), watchSignals(watchSignals)
    {
    }

    void Strike(int64_t line, int64_t column, uint8_t byte)
    {
        if (stopped)
            return;
        while (line - sheetTop >= grid.Rows() && !stopped) {
            Draw();
            sheetTop += grid.Rows();
        }
        if (!stopped && column < grid.Columns())
            grid.Put(static_cast<int>(line - sheetTop), static_cast<int>(column), byte);
    }

    void EndPage()
    {
        if (stopped)
            return;
        Draw();
        sheetTop = 0;
    }

    bool Stopped() const { return stopped; }
    int Sheets() const { return sheets; }

private:
    void Draw()
    {
        for (int row = 0; row < grid.Rows(); ++row)
            DrawRow(row);
        cairo_show_page(cr);
        grid.Clear();
        ++sheets;
        // A signal that comes while the document is drawn ends it here, with the
        // sheets so far; one that was already waiting is what ended the run.
        if (watchSignals && signals::SignalWaiting())
            stopped = true;
    }

    void DrawRow(int row)
    {
        const int end = grid.RowEnd(row);
        if (end == 0)
            return;
        const double y = layout.baseline + row * layout.linePitch;
        size_t n = 0;
        bool overstruck = false;
        for (int column = 0; column < end; ++column) {
            const auto cell = grid.At(row, column);
            if (cell[0] != 0)
                glyphs[n++] = {indexes[cell[0]], layout.left + column * layout.advance, y};
            overstruck = overstruck || cell[1] != 0;
        }
        for (int layer = 1; overstruck && layer < kStrikeLayers; ++layer) {
            for (int column = 0; column < end; ++column) {
                const uint8_t byte = grid.At(row, column)[static_cast<size_t>(layer)];
                if (byte != 0)
                    glyphs[n++] = {indexes[byte], layout.left + column * layout.advance, y};
            }
        }
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(n));
    }

    PageGrid& grid;
    cairo_t* cr;
    SheetLayout layout;
    const std::array<unsigned long, 256>& indexes;
    bool watchSignals;
    bool stopped = false;
    int64_t sheetTop = 0;  // the page's first line on this sheet
    int sheets = 0;
    std::array<cairo_glyph_t, kGridColumns * kStrikeLayers> glyphs{};
};

}  // namespace

PdfPitch ChoosePitch(const PdfSettings& settings, int64_t widest, int64_t longest)
{
    const double width = PaperWidth(settings.paper) - 2 * kMargin;
    const double height = PaperHeight(settings.paper) - 2 * kMargin;
    PdfPitch pitch;
    pitch.cpi = FitPitch(settings.cpi, widest, width, kCpiSteps, kMaxCpi);
    pitch.lpi = FitPitch(settings.lpi, longest, height, kLpiSteps, kMaxLpi);
    pitch.columns = std::clamp(Fitting(width, pitch.cpi), 1, kGridColumns);
    pitch.rows = std::clamp(Fitting(height, pitch.lpi), 1, kGridRows);
    return pitch;
}

PdfPrinter::PdfPrinter(const PdfSettings& settings, const CodePage* page) : settings(settings), codePage(&defaultPage)
{
    SetCodePage(page);
}

int PdfPrinter::OpenStore(const std::string& pdfPath, int& error) const
{
    int fd = OpenUnnamed(DirectoryOf(pdfPath), O_RDWR);
    if (fd >= 0)
        return fd;
    if (!NoUnnamedFiles(errno)) {
        error = errno;
        return -1;
    }
    const std::string& directory = settings.temporaryFolder;
    fd = OpenUnnamed(directory, O_RDWR);
    if (fd >= 0)
        return fd;
    std::string pattern = directory + "/zdos-printout.XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    ::unlink(pattern.c_str());
    return fd;
}

PdfOutcome PdfPrinter::Render(int store, const std::string& pdfPath)
{
    PdfOutcome outcome;
    // Reads the whole store through the head into a sink; false when a read fails.
    const auto feed = [&](auto& sink) {
        PrintHead head;
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(store, chunk.data(), chunk.size(), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                outcome = {"cannot read the printout back", errno};
                return false;
            }
            if (n == 0)
                break;
            head.Feed(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)), sink);
            offset += n;
            if constexpr (requires { sink.Stopped(); }) {
                if (sink.Stopped())
                    return true;
            }
        }
        head.End(sink);
        return true;
    };
    Measure measure;
    if (!feed(measure))
        return outcome;
    const PdfPitch pitch = ChoosePitch(settings, measure.widest, measure.longest);

    const Owned<cairo_font_face_t> face = FindFont();
    if (!face)
        return {"no monospaced font found through fontconfig", ENOENT};
    const Owned<cairo_scaled_font_t> unit = ScaledFont(face.get(), 1, 1);
    cairo_text_extents_t zero{};
    const auto indexes = GlyphIndexes(unit.get(), *codePage);
    cairo_glyph_t probe = {indexes['0'], 0, 0};
    cairo_scaled_font_glyph_extents(unit.get(), &probe, 1, &zero);
    const double advanceEm = zero.x_advance > 0 ? zero.x_advance : kAdvanceEm;

    SheetLayout layout;
    layout.advance = kPointsPerInch / pitch.cpi;
    layout.linePitch = kPointsPerInch / pitch.lpi;
    // The glyphs are as wide as a place exactly and as tall as the pitch makes them,
    // but never taller than a line; each sits in the middle of its line.
    const double glyphHeight = std::min(layout.advance / kAdvanceEm, layout.linePitch);
    layout.baseline = kMargin + layout.linePitch / 2 + 0.25 * glyphHeight;
    const Owned<cairo_scaled_font_t> font = ScaledFont(face.get(), layout.advance / advanceEm, glyphHeight);

    const std::string target = TargetOf(pdfPath);
    const std::string directory = DirectoryOf(target), base = BaseOf(target);
    OutputFile file(outputBuffer);
    if (!file.Open(directory, base))
        return {"cannot write", file.Error()};
    const Owned<cairo_surface_t> surface(cairo_pdf_surface_create_for_stream(
        WriteToOutput, &file, PaperWidth(settings.paper), PaperHeight(settings.paper)));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, kCreationDate);
    const Owned<cairo_t> cr(cairo_create(surface.get()));
    cairo_set_scaled_font(cr.get(), font.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);

    grid.Size(pitch.rows, pitch.columns);
    SheetDrawer drawer(grid, cr.get(), layout, indexes, !signals::SignalWaiting());
    if (!feed(drawer))
        return outcome;
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return {"cannot write", file.Error() != 0 ? file.Error() : EIO};
    if (!file.Publish(directory, base, target))
        return {"cannot write", file.Error()};
    outcome.sheets = drawer.Sheets();
    outcome.interrupted = drawer.Stopped();
    return outcome;
}

}  // namespace platform::host

// Under AddressSanitizer: fontconfig loses a few hundred bytes once while it parses its
// configuration files, the first time a font is looked up; the leak checker would fail
// every run that prints a PDF on it. Leaks of this system's own code are still reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDOS_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZDOS_LEAK_CHECKER)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
// Keeps standard error as the program wrote it: no table of the suppressions used.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
