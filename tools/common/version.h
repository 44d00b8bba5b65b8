// The version of the GC1 tools (gc1sim, gc1log and what is built on gc1log's reader), printed by
// --version. Raise it whenever a change makes the reader find something different in the same
// input: stores of earlier readings compare it to know what to read again.
#pragma once

namespace gc1tools {

constexpr char kVersion[] = "1.6.0";

}  // namespace gc1tools
