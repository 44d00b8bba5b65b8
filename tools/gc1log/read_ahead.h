// Reading a source that decompresses a block ahead, on a thread of its own: the inflate of one
// block runs while the reader scans the one before, so that reading a zip takes about as long as
// inflating it. What it hands out, and the error at the end, are the source's, in its order.
// Its end waits for the thread's read under way: the source must be a file's, never a pipe's.
#pragma once

#include <memory>

#include "input.h"

namespace gc1log {

std::unique_ptr<ByteSource> ReadAhead(std::unique_ptr<ByteSource> source);

}  // namespace gc1log
