// One run of zdos-print: the captures' bytes copied into the PDF printer's store as they
// are read, then drawn as the document, which reaches its file (or standard output) as
// the PDF printer delivers it. main.cpp calls it with the options read.
#pragma once

#include "capture_printer/capture_options.h"

namespace capture_printer {

// The exit status: 0, or 1 when a capture could not be read or the document not written
// (each failure said on standard error).
int PrintCaptures(const CaptureOptions& options);

}  // namespace capture_printer
