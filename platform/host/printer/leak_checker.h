// The leak checker's word on the PDF printer's libraries, for a sanitizer build: fontconfig
// keeps memory it allocates once while it parses its configuration files, the first time
// a font is looked up, and the leak checker would fail every run that draws a PDF on it.
// Leaks of this system's own code are still reported. The checker asks the program for
// these, so the one source of each printing program that holds them includes this file
// (the PDF printer's loader for FOLIOS, zdos-print's main); no other file may.
#pragma once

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
