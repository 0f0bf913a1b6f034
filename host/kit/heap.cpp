#include <cstdlib>

#include "host/kit/services.h"

namespace raskit {

namespace {
HeapObserver gObserver = nullptr;
void* gContext = nullptr;

void tell(const char* service, std::uint32_t size, SYSHandle h) {
    if (gObserver != nullptr) gObserver(gContext, service, size, reinterpret_cast<void*>(h));
}
}  // namespace

void observe_heap(HeapObserver observer, void* context) {
    gObserver = observer;
    gContext = context;
}

SYSHandle heap_alloc(std::uint32_t size) {
    // malloc(0) may return null; every block gets a byte so a zero size is a valid handle.
    const auto h = reinterpret_cast<SYSHandle>(std::malloc(size == 0 ? 1 : size));
    tell("SYSNativeAlloc", size, h);
    return h;
}

void* heap_lock(SYSHandle h) {
    tell("SYSNativeLock", 0, h);
    return reinterpret_cast<void*>(h);
}

std::int32_t heap_unlock(SYSHandle h) {
    tell("SYSNativeUnlock", 0, h);
    return 0;
}

std::int32_t heap_free(SYSHandle h) {
    tell("SYSNativeFree", 0, h);
    std::free(reinterpret_cast<void*>(h));
    return 0;
}

}  // namespace raskit
