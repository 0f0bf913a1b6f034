// The recording host every test drives the module with: host memory with accounting and fault
// injection, memory-backed streams with a log of every call, and output routines that record
// what the module tells the host. All calls land in one log that a test compares whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter/instance.h"

namespace testhost {

using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;

std::string hex(const std::uint8_t* data, std::size_t n);

// The host's memory services. SYSNativeAlloc and friends (defined by the test host, so the
// module's calls land here) use the one active instance.
class Memory {
public:
    Memory();
    ~Memory();

    // Fault injection: the nth call (1-based) from now on fails; 0 turns it off.
    void fail_alloc_at(int n) {
        failAllocAt_ = n;
        allocCalls_ = 0;
    }
    void fail_lock_at(int n) {
        failLockAt_ = n;
        lockCalls_ = 0;
    }
    // Memory calls are logged into `log` when set.
    void log_to(Log* log) { log_ = log; }

    std::size_t live_handles() const { return blocks_.size(); }
    std::uint64_t live_bytes() const;
    int allocations() const { return allocations_; }
    // Misuse seen: double or unknown frees, writes past a block, unbalanced locks.
    const std::vector<std::string>& errors() const { return errors_; }
    // Size asked for by each allocation so far, in order.
    const std::vector<std::uint32_t>& sizes() const { return sizes_; }
    SYSHandle handle_of(const void* address) const;

    SYSHandle alloc(std::uint32_t size);
    void* lock(SYSHandle h);
    void unlock(SYSHandle h);
    void free(SYSHandle h);

    static Memory* active();

private:
    struct Block {
        Bytes bytes;  // size plus guard bytes
        std::uint32_t size = 0;
        int locks = 0;
    };
    void check_guard(SYSHandle h, const Block& b);
    void note(const std::string& line);

    std::map<SYSHandle, Block> blocks_;
    SYSHandle next_ = 0x1000;
    int failAllocAt_ = 0, failLockAt_ = 0, allocCalls_ = 0, lockCalls_ = 0, allocations_ = 0;
    std::vector<std::string> errors_;
    std::vector<std::uint32_t> sizes_;
    Log* log_ = nullptr;
    Memory* previous_;
};

// A host stream over bytes in memory. `name` tells streams apart in the log.
class Stream {
    HostStream ops_;  // first, so the module's stream pointer is this object's address

public:
    Stream(Bytes data, std::string name, Log* log);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    HostStream* host() { return &ops_; }
    // At most this many bytes per Read.
    std::uint32_t maxRead = UINT32_MAX;
    bool tellFails = false;
    std::uint32_t position = 0;
    Bytes data;

private:
    static std::int32_t read(HostStream* s, void* buffer, std::uint32_t count, std::uint32_t* got);
    static std::int32_t seek(HostStream* s, std::int32_t mode, std::uint32_t position);
    static std::int32_t tell(HostStream* s, std::uint32_t* position);
    static Stream& self(HostStream* s);

    std::string name_;
    Log* log_;
};

// Output routines that record. The host installs them on an instance with install().
class Host {
public:
    Host();

    // VwLocalUp, VwSetSoRtn for every routine the module calls, VwSetUser.
    void install(RasProc* proc);

    // The answer SOProgress gives, given the code and how many times it has been called with
    // SOPROG_SCANLINE before; by default it hands the code back, as SODummy does.
    std::function<std::int32_t(std::int32_t code, int scanLinesBefore)> progress;

    Log log;
    std::vector<Bytes> lines;          // each scan line's rowBytes bytes
    std::vector<std::uint32_t> words;  // the last bitmap description, 18 words
    std::vector<std::array<std::uint8_t, 3>> palette;
    int scanLines = 0;
    bool finished = false;
    bool logLines = true;  // SOScanLine entries carry the row's bytes in hex

    RasProc* proc = nullptr;

    // All delivered row bytes, concatenated.
    Bytes all_bytes() const;

private:
    static Host& self(void* user1, void* user2);
    static std::int32_t on_progress(std::int32_t code, std::int32_t zero, void* u1, void* u2);
    static void on_section_kind(std::int32_t a, std::int32_t b, std::int32_t c, void* u1, void* u2);
    static void on_describe(const BitmapDescription* d, void* u1, void* u2);
    static void on_palette_begin(void* u1, void* u2);
    static void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1,
                                 void* u2);
    static void on_palette_end(void* u1, void* u2);
    static void on_scan_line(const std::uint8_t* line, void* u1, void* u2);
};

// A Sun Raster file: the header fields, then the colour map and the pixel bytes as given.
struct RasterFile {
    std::uint32_t magic = 0x59a66a95;
    std::uint32_t width = 0, height = 0, depth = 8, length = 0, type = 1, maptype = 0;
    Bytes map;
    Bytes pixels;
    std::int64_t maplength = -1;  // -1: the size of `map`
    Bytes bytes() const;
};

// One instance driven through the whole calling order on one stream.
struct Session {
    Host& host;
    Stream& stream;
    RasProc* proc = nullptr;

    Session(Host& h, Stream& s);
    ~Session();  // close (if opened) and free
    std::int32_t open();
    std::int32_t section();
    // Read calls until the host hears SOPROG_FINISHED; returns the number of calls made.
    int read_all(int maxCalls = 1 << 20);
    bool opened = false;
};

}  // namespace testhost
