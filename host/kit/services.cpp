// The memory services a host in this tree exports to the module (link razaz_kit_services and
// export the executable's symbols). Calls go to the active HostMemory; with none active, a
// handle is the address of a C heap allocation, so locking it is free.
#include <cstdlib>

#include "host/kit/memory.h"

namespace raskit {
namespace {
HeapObserver gObserver = nullptr;

void tell(const char* service, std::uint32_t size, SYSHandle h) {
    if (gObserver != nullptr) gObserver(service, size, reinterpret_cast<void*>(h));
}
}  // namespace

void observe_heap(HeapObserver observer) { gObserver = observer; }
}  // namespace raskit

using raskit::HostMemory;

extern "C" {
SYSHandle SYSNativeAlloc(std::uint32_t size) {
    if (HostMemory* m = HostMemory::active()) return m->alloc(size);
    // malloc(0) may return null; every block gets a byte so a zero size is a valid handle.
    const auto h = reinterpret_cast<SYSHandle>(std::malloc(size == 0 ? 1 : size));
    raskit::tell("SYSNativeAlloc", size, h);
    return h;
}
void* SYSNativeLock(SYSHandle h) {
    if (HostMemory* m = HostMemory::active()) return m->lock(h);
    raskit::tell("SYSNativeLock", 0, h);
    return reinterpret_cast<void*>(h);
}
std::int32_t SYSNativeUnlock(SYSHandle h) {
    if (HostMemory* m = HostMemory::active()) {
        m->unlock(h);
        return 0;
    }
    raskit::tell("SYSNativeUnlock", 0, h);
    return 0;
}
std::int32_t SYSNativeFree(SYSHandle h) {
    if (HostMemory* m = HostMemory::active()) {
        m->free(h);
        return 0;
    }
    raskit::tell("SYSNativeFree", 0, h);
    std::free(reinterpret_cast<void*>(h));
    return 0;
}
}
