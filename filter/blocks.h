// Memory blocks: zero-filled host memory whose hidden 8-byte header holds its host handle, so a
// block is released from its address alone.
#pragma once

#include <cstdint>

namespace razaz {

// Returns the address of `size` zeroed bytes, or null when the host has no memory; on failure
// no host memory stays held.
std::uint8_t* RasBlockAlloc(std::uint32_t size) noexcept;
// Releases a block made by RasBlockAlloc.
void RasBlockFree(std::uint8_t* block) noexcept;
// Releases the block `*slot` names, if any, and forgets it, so it is never released twice.
void RasBlockRelease(std::uint8_t*& slot) noexcept;

}  // namespace razaz
