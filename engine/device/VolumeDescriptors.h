#pragma once
// Recognising the volume descriptors of an ISO 9660 file system from a
// session's sector 16 on, for the readers of a session (its label, its
// tree): by type and standard identifier, and a supplementary descriptor as
// Joliet's by its escape sequences.

#include <cstdint>

namespace qnzb {

// The descriptors of a session: from its sector 16, at most this many.
inline constexpr uint32_t DescriptorScanSectors = 21;

// `sector` (2048 bytes) is a volume descriptor of `type`: 1 primary,
// 2 supplementary, FFh the set terminator.
[[nodiscard]] bool IsVolumeDescriptor(const uint8_t* sector, uint8_t type);

// A supplementary descriptor holds Joliet names only when its escape
// sequences field (bytes 88-119) names UCS-2 level 1, 2 or 3: 25h 2Fh and
// 40h, 43h or 45h. Any other (an ISO 9660:1999 enhanced descriptor, another
// character set) read as UTF-16 gives garbage.
[[nodiscard]] bool IsJolietDescriptor(const uint8_t* sector);

} // namespace qnzb
