// The memory services a host in this tree exports to the module, over the C heap: a handle is
// the address of a heap block, so locking it is free. razaz_kit_services defines SYSNativeAlloc,
// SYSNativeLock, SYSNativeUnlock and SYSNativeFree over these (link it and export the
// executable's symbols); the test kit's services put its accounting host memory in front.
#pragma once

#include <cstdint>

#include "razaz_izu.h"

namespace raskit {

SYSHandle heap_alloc(std::uint32_t size);
void* heap_lock(SYSHandle handle);
std::int32_t heap_unlock(SYSHandle handle);
std::int32_t heap_free(SYSHandle handle);

// Told of every call answered from the heap: the service's name, the size asked for (Alloc
// only) and the handle's address, with the context given. The memory services are the
// process's own (the module calls them by name), so there is one observer for the process;
// only a program that links these services sets it, before it loads the module.
using HeapObserver = void (*)(void* context, const char* service, std::uint32_t size,
                              void* address);
void observe_heap(HeapObserver observer, void* context);

}  // namespace raskit
