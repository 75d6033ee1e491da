// Every text ARKIV shows on the console, byte for byte, each ended by the NUL at which
// ConsolePrint stops, and the fixed texts of the listing file. Used by the session, the
// disk capture and the listing file.
#pragma once

#include <string_view>

namespace disk_cataloguer::text {
using namespace std::string_view_literals;

inline constexpr auto ClearScreen = "\x1B" "E\0"sv;
inline constexpr auto VersionLine = "\r\nARKIV Version 1.25\r\n\0"sv;
inline constexpr auto HelpText =
    "\r\n\nARKIV is a disk cataloging program for ZDOS.  By default it will\r\n"
    "sort directory entries starting with the name as in a \x60" "DIR\x60.\r\n\n"
    "Any one of the following switches/options are available with ARKIV:\r\n\n"
    "   /A      Sort alphabetically (default).\r\n"
    "   /S      Sort but suppress multiple directory entries.\r\n"
    "   /D      Sort using disk as primary key.\r\n"
    "   /K      Catalog only.  Do no sorting.\r\n"
    "    ?      Print this message.\r\n\n\n\n\n\n\n\n\0"sv;

inline constexpr auto DrivePrompt =
    "\r\n\nUse Cntrl-C to begin next program phase.\r\nEnter drive to catalog <default drive>   >\0"sv;
inline constexpr auto BufferFull = "\r\n\nInternal buffer is full.  This disk will be ignored.\r\n\0"sv;
inline constexpr auto DiskError = "\r\n\n\aDisk error.\r\n\0"sv;

inline constexpr auto ListingPromptStart = "\r\nUse Cntrl-C to quit.\r\nPlace a disk in drive \0"sv;
inline constexpr auto ListingPromptFile = ": for ARKIV\0"sv;
inline constexpr auto ListingPromptEnd = ".DAT creation and\r\npress any other key when ready.....\0"sv;
inline constexpr auto PreparingFile = "\r\n\nPreparing file.\r\n\n\0"sv;
inline constexpr auto AnotherSession = "\r\nAnother catalog session?  (R,Y,N,A,S,K,D)  <N>   >\0"sv;
inline constexpr auto RelistPrompt =
    "R\r\n\nRelist or add to same listing with another switch (A,S,K,D)  <N>   >\0"sv;
inline constexpr auto UnableToOpen = "\a\r\nUnable to open file.\r\n\0"sv;
inline constexpr auto FileWriteError = "\a\r\nFile write error.\r\n\0"sv;

static_assert(ClearScreen.size() == 3 && ClearScreen.back() == '\0');
static_assert(HelpText.back() == '\0' && DrivePrompt.back() == '\0' && RelistPrompt.back() == '\0');

// The listing file's fixed texts, written byte by byte (no NUL: their length is exact).
inline constexpr auto ListingTitle = "ARKIV Listing Date: "sv;
// The column titles end in CR alone: the CR LF that follows makes the line end CR CR LF.
inline constexpr auto ListingColumns = "\r\n\n  Name   Ext    Size     Date     Time   No. Media\r"sv;
inline constexpr auto FilesSuppressed = "Files suppressed:  "sv;
inline constexpr auto TotalFiles = "Total file(s):     "sv;

static_assert(ListingTitle.size() == 20 && ListingColumns.size() == 54);
static_assert(FilesSuppressed.size() == 19 && TotalFiles.size() == 19);

}  // namespace disk_cataloguer::text
