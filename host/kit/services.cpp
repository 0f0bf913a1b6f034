// The memory services a shipped host exports to the module: the C heap, as a production host
// would hand out blocks.
#include "host/kit/services.h"

extern "C" {
SYSHandle SYSNativeAlloc(std::uint32_t size) { return raskit::heap_alloc(size); }
void* SYSNativeLock(SYSHandle h) { return raskit::heap_lock(h); }
std::int32_t SYSNativeUnlock(SYSHandle h) { return raskit::heap_unlock(h); }
std::int32_t SYSNativeFree(SYSHandle h) { return raskit::heap_free(h); }
}
