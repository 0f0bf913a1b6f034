// The memory services the tests, fuzz targets and benchmarks export to the module: calls go to
// the calling thread's active HostMemory (accounted, guarded, fault-injecting); with none
// active, to the C heap as a shipped host's do.
#include "host/kit/services.h"
#include "tests/kit/memory.h"

using testkit::HostMemory;

extern "C" {
SYSHandle SYSNativeAlloc(std::uint32_t size) {
    if (HostMemory* m = HostMemory::active()) return m->alloc(size);
    return raskit::heap_alloc(size);
}
void* SYSNativeLock(SYSHandle h) {
    if (HostMemory* m = HostMemory::active()) return m->lock(h);
    return raskit::heap_lock(h);
}
std::int32_t SYSNativeUnlock(SYSHandle h) {
    if (HostMemory* m = HostMemory::active()) {
        m->unlock(h);
        return 0;
    }
    return raskit::heap_unlock(h);
}
std::int32_t SYSNativeFree(SYSHandle h) {
    if (HostMemory* m = HostMemory::active()) {
        m->free(h);
        return 0;
    }
    return raskit::heap_free(h);
}
}
