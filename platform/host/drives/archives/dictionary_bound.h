// The largest dictionary an xz stream or a 7z archive may ask for, and the check of a
// file against it. The changer of archived disk images and the drive of a 7z or tar
// of files call it before they make a reader of the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/host/drives/bytes/image_reader.h"

namespace platform::host {

// The largest dictionary a stream may ask for.
constexpr uint64_t kMaxDictionaryBytes = uint64_t{256} << 20;

// The dictionary an xz stream's first block needs, from its block header; 0 when the
// header cannot be read.
uint64_t XzDictionaryBytes(std::span<const uint8_t> head);

// The largest dictionary the coders of a 7z archive state (LZMA, LZMA2, PPMd), read
// from its header (an encoded header stored, or packed by LZMA, LZMA2 or Deflate, is
// decoded, at most 16 MiB); 0 when unknown.
uint64_t SevenZipDictionaryBytes(ImageReader& file);

// False, with `failure` the line's reason, for an xz stream whose first block or a 7z
// archive whose coders ask for a dictionary over the bound, for a 7z whose start header
// fails its CRC or points to a header outside the file or over 16 MiB, and for a 7z
// header one of whose counts (pack streams, folders, coders, streams, bind pairs,
// substreams, files, a property's bytes) is more than the rest of the header could
// hold, or whose encoded header (one coder) would decode to more than 16 MiB; true for
// any other file (and for one whose first bytes or header cannot be
// read or walked: its reader then fails on its own).
bool DictionaryFits(ImageReader& file, std::string& failure);

}  // namespace platform::host
