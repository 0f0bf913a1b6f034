/*
 * Keeps simulated host memory in a map from handle to block, with a per-thread pointer to the
 * instance in use. A block goes through alloc, lock, unlock and free; misuse is recorded in a list
 * of errors instead of stopping the program, so a test can examine it afterwards. Guard bytes
 * behind each block are written by alloc and examined by free.
 */
#include "tests/kit/memory.h"

#include <cstring>

#include <sanitizer/asan_interface.h>

namespace testkit {

namespace {
constexpr std::size_t kGuardBytes = 16;
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::uint8_t kFreshMemory = 0xCD;
// One per thread: a HostMemory serves the memory calls made on the thread that created it.
thread_local HostMemory* gActive = nullptr;
}  // namespace

// Instances on a thread form a stack through previous_, so they must be destroyed in reverse order
// of creation, on the thread that made them.
HostMemory::HostMemory() : previous_(gActive) { gActive = this; }
HostMemory::~HostMemory() { gActive = previous_; }
HostMemory* HostMemory::active() { return gActive; }

std::uint64_t HostMemory::live_bytes() const {
    std::uint64_t n = 0;
    for (const auto& [h, b] : blocks_) n += b.size;
    return n;
}

SYSHandle HostMemory::handle_of(const void* address) const {
    for (const auto& [h, b] : blocks_)
        if (b.bytes.data() == address) return h;
    return 0;
}

bool HostMemory::holds(const void* p, std::size_t n) const {
    const auto* q = static_cast<const std::uint8_t*>(p);
    for (const auto& [h, b] : blocks_) {
        const std::uint8_t* start = b.bytes.data();
        // Compares n with the room left instead of forming p + n, which could overflow. In a block
        // of 40, a pointer at offset 30 passes with n = 10 and fails with 11; the guard does not
        // count.
        if (q >= start && q <= start + b.size && n <= static_cast<std::size_t>(start + b.size - q))
            return true;
    }
    return false;
}

void HostMemory::note(const std::string& line) {
    if (log_ != nullptr) log_->push_back(line);
}

SYSHandle HostMemory::alloc(std::uint32_t size) {
    ++allocCalls_;
    sizes_.push_back(size);
    // The counter is raised before this test, so it is at least 1 and a setting of 0 never
    // matches.
    if (allocCalls_ == failAllocAt_) {
        note("Alloc " + std::to_string(size) + " -> fail");
        return 0;
    }
    if (size > sizeLimit_) {
        errors_.push_back("allocation of " + std::to_string(size) + " bytes");
        return 0;
    }
    // Handles run 0x1000, 0x1010 and so on and are not reused, so a second free finds no block and
    // is reported.
    const SYSHandle h = next_;
    next_ += 0x10;
    Block& b = blocks_[h];
    b.size = size;
    // A size of 40 gives 56 bytes, the guard at offsets 40 to 55. Even a size of 0 has storage, so
    // its lock returns a non-null address.
    b.bytes.assign(size + kGuardBytes, kFreshMemory);
    std::memset(b.bytes.data() + size, kGuard, kGuardBytes);
    // Under AddressSanitizer the guard is also out of bounds, so a read of it is reported too.
    ASAN_POISON_MEMORY_REGION(b.bytes.data() + size, kGuardBytes);
    ++allocations_;
    note("Alloc " + std::to_string(size));
    return h;
}

void* HostMemory::lock(SYSHandle h) {
    ++lockCalls_;
    auto it = blocks_.find(h);
    if (it == blocks_.end()) {
        errors_.push_back("lock of unknown handle");
        return nullptr;
    }
    // An injected failure leaves the lock count alone, so the caller must not unlock after it.
    if (lockCalls_ == failLockAt_) {
        note("Lock -> fail");
        return nullptr;
    }
    ++it->second.locks;
    note("Lock " + std::to_string(it->second.size));
    return it->second.bytes.data();
}

void HostMemory::check_guard(const Block& b) {
    // The guard has to be readable again before the loop inspects it, or AddressSanitizer would
    // report this check itself.
    ASAN_UNPOISON_MEMORY_REGION(b.bytes.data() + b.size, kGuardBytes);
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
        if (b.bytes[b.size + i] != kGuard) {
            errors_.push_back("write past the end of a block of " + std::to_string(b.size));
            return;
        }
    }
}

void HostMemory::unlock(SYSHandle h) {
    auto it = blocks_.find(h);
    if (it == blocks_.end()) {
        errors_.push_back("unlock of unknown handle");
        return;
    }
    if (it->second.locks == 0) errors_.push_back("unlock of an unlocked handle");
    --it->second.locks;
    note("Unlock " + std::to_string(it->second.size));
}

void HostMemory::free(SYSHandle h) {
    auto it = blocks_.find(h);
    if (it == blocks_.end()) {
        errors_.push_back("free of unknown or freed handle");
        return;
    }
    // A locked block is reported but still released, so it does not also show up as a live handle.
    if (it->second.locks > 0) errors_.push_back("free of a locked handle");
    check_guard(it->second);
    note("Free " + std::to_string(it->second.size));
    blocks_.erase(it);
}

}  // namespace testkit
