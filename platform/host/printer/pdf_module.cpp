// The loading of the PDF printer's module (pdf_module.h).
#include "platform/host/printer/pdf_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>

namespace platform::host {
namespace {

// The folder of the running program, with its slash; empty when /proc does not tell it.
std::string ProgramFolder()
{
    std::array<char, 4096> path{};
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return {};
    const std::string_view program(path.data(), static_cast<size_t>(n));
    const size_t slash = program.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(program.substr(0, slash + 1));
}

}  // namespace

void PdfModule::Closer::operator()(void* opened) const { dlclose(opened); }

bool PdfModule::Load(std::string& failure)
{
    const std::string folder = ProgramFolder();
    std::string why;
    for (const std::string& path : {folder + "zdos-utilities/pdf_printer.so", folder + ZDOS_PDF_MODULE_RELATIVE,
                                    std::string(ZDOS_PDF_MODULE_INSTALLED)}) {
        if (folder.empty() && path.front() != '/')
            continue;
        // The first place that holds the file is the module: a file there that does not
        // load is not passed over for another.
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        // Closing the handle leaves the module and its libraries mapped to the end, as
        // linked libraries are: fontconfig's caches and cairo's state are never unmapped
        // under whatever still refers to them (the leak checker, an exit handler).
        library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
        if (!library) {
            const char* error = dlerror();
            why = error != nullptr ? error : path;
        } else if ((make = reinterpret_cast<MakePdfDocument>(dlsym(library.get(), kPdfModuleEntry))) == nullptr) {
            why = path + ": " + kPdfModuleEntry + " is missing";
            library.reset();
        }
        if (!library) {
            failure = "the PDF printer could not be loaded (" + why + ")";
            return false;
        }
        return true;
    }
    failure = std::string("the PDF printer could not be loaded (") + ZDOS_PDF_MODULE_INSTALLED + " is missing)";
    return false;
}

std::unique_ptr<PdfDocument> PdfModule::Make(const PdfSettings& settings, const CodePage* codePage,
                                             const std::string& path, PaperRefusals& refusedPaper) const
{
    return std::unique_ptr<PdfDocument>(make(settings, codePage, path, refusedPaper));
}

}  // namespace platform::host

// The leak checker's suppressions of the PDF printer's libraries (leak_checker.h), here
// with the loader every printing program links.
#include "platform/host/printer/leak_checker.h"
