// The largest dictionary an xz stream or a 7z archive and the largest window a zstd
// frame may ask for, and the check of a file against them. The changer of archived disk
// images and the drive of a 7z or tar of files call it before they make a reader of the
// file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/host/drives/bytes/image_reader.h"

namespace platform::host {

// The largest dictionary a stream may ask for.
constexpr uint64_t kMaxDictionaryBytes = uint64_t{256} << 20;
// The largest window a zstd frame may ask for: the most libzstd decodes unless its
// caller raises the limit (libarchive does not), so that every frame it would refuse is
// refused with the bound's line.
constexpr uint64_t kMaxZstdWindowBytes = uint64_t{128} << 20;

// The largest dictionary the blocks of an xz file's streams state, every block of every
// stream walked from its headers; 0 when none could be read.
uint64_t XzDictionaryBytes(ImageReader& file);

// The largest window the frames of a zstd file state (a single-segment frame's content
// size), every frame walked by its block headers; 0 when none could be read.
uint64_t ZstdWindowBytes(ImageReader& file);

// The largest dictionary the coders of a 7z archive state (LZMA, LZMA2, PPMd), read
// from its header (an encoded header stored, or packed by LZMA, LZMA2 or Deflate, is
// decoded, at most 16 MiB); 0 when unknown.
uint64_t SevenZipDictionaryBytes(ImageReader& file);

// False, with `failure` the line's reason, for an xz file one of whose blocks asks for
// a dictionary over the bound, a zstd file one of whose frames asks for a window over
// its bound, either whose bytes stop being blocks or frames before the file ends, a 7z
// archive whose coders ask for a dictionary over the bound, for a 7z whose start header
// fails its CRC or points to a header outside the file or over 16 MiB, and for a 7z
// header that has archive properties or one of whose counts (pack streams, folders,
// coders, streams, bind pairs, substreams, files, a property's bytes) is more than the
// rest of the header could hold, or whose encoded header (one coder) would decode to
// more than 16 MiB; true for any other file (and for a 7z whose header cannot be read
// or walked: its reader then fails on its own).
bool DictionaryFits(ImageReader& file, std::string& failure);

}  // namespace platform::host
