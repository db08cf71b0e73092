// Zeroing a whole record, kept apart from the record accessors.
#pragma once

#include <cstdint>
#include <span>

namespace klv {

// Sets every byte of `record` to zero. Out of line: GCC inlines a fixed-size
// fill as a slow `rep stos` (bench/convert_bench.cc).
void ClearRecord(std::span<std::uint8_t> record);

}  // namespace klv
