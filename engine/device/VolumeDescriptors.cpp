/*
 * Tells ISO 9660 volume descriptors apart by type and standard identifier, and Joliet ones by
 * escape sequence.
 */
#include "engine/device/VolumeDescriptors.h"

#include <cstddef>
#include <cstring>

namespace qnzb {

bool IsVolumeDescriptor(const uint8_t* sector, uint8_t type) {
  return sector[0] == type && std::memcmp(sector + 1, "CD001", 5) == 0;
}

bool IsJolietDescriptor(const uint8_t* sector) {
  // Every start from 88 to 117 is tried, so the three bytes always end by byte 119.
  for (size_t i = 88; i + 2 < 120; ++i) {
    const uint8_t level = sector[i + 2];
    if (sector[i] == 0x25 && sector[i + 1] == 0x2F && (level == 0x40 || level == 0x43 || level == 0x45))
      return true;
  }
  return false;
}

} // namespace qnzb
