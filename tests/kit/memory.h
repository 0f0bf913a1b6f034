// Host memory for the tests, fuzz targets and benchmarks. The test kit's memory services
// (razaz_test_services, linked into a program and exported to the module) hand out blocks from
// the active HostMemory: accounted, guarded, filled with a non-zero pattern so that the module
// must zero what it relies on, with fault injection and an optional log. With no HostMemory
// active they hand out plain C heap blocks, as a shipped host's do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "razaz_izu.h"

namespace testkit {

class HostMemory {
public:
    // Becomes the active memory of the calling thread until destroyed; the one active before
    // comes back then. Each thread has its own: other threads' calls do not reach it.
    HostMemory();
    ~HostMemory();
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

    // Fault injection: the nth call (1-based) from now on fails; 0 turns it off.
    void fail_alloc_at(int n) {
        failAllocAt_ = n;
        allocCalls_ = 0;
    }
    void fail_lock_at(int n) {
        failLockAt_ = n;
        lockCalls_ = 0;
    }
    // Allocations larger than this are refused and reported as misuse.
    void limit_size(std::uint32_t bytes) { sizeLimit_ = bytes; }
    // Memory calls are logged into `log` when set: "Alloc 40", "Lock 40", "Unlock 40",
    // "Free 40", "Alloc 40 -> fail", "Lock -> fail".
    void log_to(std::vector<std::string>* log) { log_ = log; }

    std::size_t live_handles() const { return blocks_.size(); }
    std::uint64_t live_bytes() const;
    int allocations() const { return allocations_; }
    // Misuse seen: double or unknown frees, writes past a block, unbalanced locks, sizes
    // beyond the limit.
    const std::vector<std::string>& errors() const { return errors_; }
    // Size asked for by each allocation so far, in order.
    const std::vector<std::uint32_t>& sizes() const { return sizes_; }
    // The handle whose block starts at `address`, or 0.
    SYSHandle handle_of(const void* address) const;
    // True when [p, p + n) lies inside one live block.
    bool holds(const void* p, std::size_t n) const;

    SYSHandle alloc(std::uint32_t size);
    void* lock(SYSHandle h);
    void unlock(SYSHandle h);
    void free(SYSHandle h);

    // The memory the test kit's services use now on the calling thread, or null.
    static HostMemory* active();

private:
    struct Block {
        std::vector<std::uint8_t> bytes;  // size plus guard bytes
        std::uint32_t size = 0;
        int locks = 0;
    };
    void check_guard(const Block& b);
    void note(const std::string& line);

    std::map<SYSHandle, Block> blocks_;
    SYSHandle next_ = 0x1000;
    int failAllocAt_ = 0, failLockAt_ = 0, allocCalls_ = 0, lockCalls_ = 0, allocations_ = 0;
    std::uint32_t sizeLimit_ = 256u << 20;
    std::vector<std::string> errors_;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::string>* log_ = nullptr;
    HostMemory* previous_;
};

}  // namespace testkit
