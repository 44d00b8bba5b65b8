// The text's encoding, told by its byte-order mark, and the UTF-8 the reader reads of it.
//
// Windows PowerShell 5.1 writes what `adb logcat > file` redirects as UTF-16LE with a byte-order
// mark; some editors put a UTF-8 mark before the first line. UTF-16 with its mark, in either byte
// order, is converted to UTF-8 on the way (a lone surrogate or an odd last byte becomes U+FFFD);
// a UTF-8 mark is dropped; text without a mark is read as it is. Line ends stay where they were,
// so the converted text has the same lines as the original.
#pragma once

#include <memory>
#include <string>

#include "input.h"

namespace gc1log {

// The text of source as UTF-8, or nullptr with *error holding why its first bytes could not be
// read. The source returned names the encoding it converted from (ByteSource::encoding()).
std::unique_ptr<ByteSource> DecodeText(std::unique_ptr<ByteSource> source, std::string* error);

}  // namespace gc1log
