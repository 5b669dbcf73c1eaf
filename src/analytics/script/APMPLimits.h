#pragma once

#include <cstddef>
#include <cstdint>

// Bounds that keep a remotely delivered program from taking the process down.
// Event-editing programs are small; each bound is far above what they use.

// Evaluations allowed between two resets of the instruction count.
inline constexpr std::int64_t kAPMPInstructionLimit = 1000000;
// What one evaluation is charged against that limit: a literal's, and a
// statement's unless its opcode's row says otherwise (APMPOpcodeTable.h).
inline constexpr std::int64_t kAPMPEvaluationCost = 1;
// Statement evaluations nested inside each other (recursion included).
inline constexpr int kAPMPMaxEvaluationDepth = 800;
// Values or program entities nested inside each other when converted, joined
// or compared.
inline constexpr int kAPMPMaxNestingDepth = 800;
// Slots of one array.
inline constexpr std::size_t kAPMPMaxArrayLength = std::size_t{1} << 22;
// UTF-16 units of one text.
inline constexpr std::size_t kAPMPMaxStringLength = std::size_t{1} << 24;
// Bytes of texts, array slots and property names a run may allocate between
// two resets of the instruction count; what is freed meanwhile still counts.
inline constexpr std::size_t kAPMPMaxAllocationPerRun = std::size_t{256} << 20;
