// Inflating gzip streams and a zip's deflated entries with ISA-L's igzip, several times faster
// than zlib, where the build has ISA-L (GC1LOG_ISAL). libarchive reads everything else, and
// everything in a build without it (input.cpp).
//
// What these hand out, and what they say of damaged input, are libarchive's: a gzip member's
// trailer is skipped unchecked and what follows the last member is ignored unless it is another
// member; a zip entry's compressed size, size and CRC are checked at its end against its central
// directory record, in that order, with libarchive's words.
#pragma once

#include <memory>
#include <string>

#include "input.h"

namespace gc1log {

// Whether this build inflates with ISA-L.
bool HasFastInflate();

// The text of the gzip stream *source holds, or nullptr when this build has no ISA-L or the
// stream does not begin with a gzip header: *source then hands out again what was read of it.
std::unique_ptr<ByteSource> InflateGzip(std::unique_ptr<ByteSource>* source);

// The data of the zip entry called name (the first of that name in the zip's order), read from
// zip, which must seek; zip must outlive the source. nullptr when this build has no ISA-L, or
// the entry is not one it inflates (stored, encrypted, in a zip with data before it, ...).
std::unique_ptr<ByteSource> InflateZipEntry(ByteSource* zip, const std::string& name);

}  // namespace gc1log
