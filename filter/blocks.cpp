#include "filter/blocks.h"

#include <cstring>

#include <cstdint>

#include "razaz_izu.h"

namespace {
constexpr std::uint32_t kHeaderBytes = 8;
static_assert(sizeof(SYSHandle) == kHeaderBytes);
}  // namespace

std::uint8_t* RasBlockAlloc(std::uint32_t size) noexcept {
    if (size > UINT32_MAX - kHeaderBytes) return nullptr;
    const SYSHandle handle = SYSNativeAlloc(size + kHeaderBytes);
    if (handle == 0) return nullptr;
    auto* start = static_cast<std::uint8_t*>(SYSNativeLock(handle));
    if (start == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    std::memcpy(start, &handle, kHeaderBytes);
    std::memset(start + kHeaderBytes, 0, size);
    return start + kHeaderBytes;
}

void RasBlockFree(std::uint8_t* block) noexcept {
    SYSHandle handle;
    std::memcpy(&handle, block - kHeaderBytes, kHeaderBytes);
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

void RasBlockRelease(std::uint8_t*& slot) noexcept {
    if (slot == nullptr) return;
    RasBlockFree(slot);
    slot = nullptr;
}
