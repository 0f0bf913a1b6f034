/*
 * Blocks stay locked from allocation to release; callers hold the address just past the header,
 * and freeing steps back over it to recover the handle.
 */
#include "filter/blocks.h"

#include <cstring>

#include <cstdint>

#include "razaz_izu.h"

namespace razaz {

namespace {
constexpr std::uint32_t kBlockHeaderBytes = 8;
static_assert(sizeof(SYSHandle) == kBlockHeaderBytes);
}  // namespace

std::uint8_t* RasBlockAlloc(std::uint32_t size) noexcept {
    // Without this test, a size of 0xFFFFFFF8 plus 8 wraps to a 0-byte request, which the memset
    // then overruns.
    if (size > UINT32_MAX - kBlockHeaderBytes) return nullptr;
    const SYSHandle handle = SYSNativeAlloc(size + kBlockHeaderBytes);
    if (handle == 0) return nullptr;
    auto* start = static_cast<std::uint8_t*>(SYSNativeLock(handle));
    if (start == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    std::memcpy(start, &handle, kBlockHeaderBytes);
    std::memset(start + kBlockHeaderBytes, 0, size);
    return start + kBlockHeaderBytes;
}

// The block must not be null; RasBlockRelease tests for that first.
void RasBlockFree(std::uint8_t* block) noexcept {
    SYSHandle handle;
    std::memcpy(&handle, block - kBlockHeaderBytes, kBlockHeaderBytes);
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

void RasBlockRelease(std::uint8_t*& slot) noexcept {
    if (slot == nullptr) return;
    RasBlockFree(slot);
    slot = nullptr;
}

}  // namespace razaz
