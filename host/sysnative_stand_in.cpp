// A stand-in for the host's memory services, over the C heap, for hosts that do not bring their
// own. A handle is the address of the allocation itself, so locking it is free. A host that
// defines these functions itself takes precedence through the dynamic linker.
#include <cstdlib>

#include <cstdint>

#include "razaz_izu.h"

#define SYSNATIVE_EXPORT __attribute__((visibility("default")))

extern "C" {

SYSNATIVE_EXPORT SYSHandle SYSNativeAlloc(std::uint32_t size) {
    // malloc(0) may return null; every allocation gets at least one byte so a zero size is
    // still a valid handle.
    return reinterpret_cast<SYSHandle>(std::malloc(size == 0 ? 1 : size));
}

SYSNATIVE_EXPORT void* SYSNativeLock(SYSHandle handle) { return reinterpret_cast<void*>(handle); }

SYSNATIVE_EXPORT std::int32_t SYSNativeUnlock(SYSHandle) { return 0; }

SYSNATIVE_EXPORT std::int32_t SYSNativeFree(SYSHandle handle) {
    std::free(reinterpret_cast<void*>(handle));
    return 0;
}

}  // extern "C"
