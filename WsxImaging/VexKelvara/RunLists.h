/*
 *  RunLists.h
 *
 *  Byte tables of the run-list encoder: entry v of table k is the length of
 *  run k + 1 of equal bits in the byte v read from its most significant bit,
 *  0 when v has fewer runs.  (0x18: 3, 2, 3, 0, ...; 0xA5: 1, 1, 1, 2, 1, 1, 1.)
 *
 *  The encoder itself is ImageConverter::binaryImage2Runs (RunLists.cpp).
 */
#pragma once

#include <array>
#include <cstdint>

namespace wsximaging
{
using RunLengthTable = std::array<std::uint8_t, 256>;

/// The seven tables ZERO, FIRST, ..., SIXTH (runs 1 to 7 of a byte; an eighth
/// run only exists for 0x55 and 0xAA, whose every run is 1 long).
const std::array<RunLengthTable, 7>& runLengthTables();

/// End mark of a 32-bit run list.
constexpr std::uint32_t kRunListEnd32 = 0xFFFFFFFFu;
/// End mark of a 16-bit run list.
constexpr std::uint16_t kRunListEnd16 = 0xFFFFu;
} // namespace wsximaging
