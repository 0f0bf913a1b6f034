/*
 * Stands in for the host that the raster module runs against, so tests can steer it and observe
 * it. Memory backs the module's handle calls, Stream feeds it file bytes, and Host supplies the
 * output routines; what they see goes to text logs, with memory misuse kept in a separate error
 * list. Session ties a Host and a Stream to one instance, in the order construct, open, section,
 * read_all, then destruction. A Memory must be alive before the module's first allocation, because
 * the extern "C" functions at the end forward to the active one.
 */
#include "tests/test_host.h"

#include <cstdio>
#include <cstring>

namespace testhost {

namespace {
// Guard bytes follow the usable size: a 10-byte block is stored as 26 bytes, with the guard at
// offsets 10 to 25.
constexpr std::size_t kGuardBytes = 16;
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::uint8_t kFreshMemory = 0xCD;  // the module must zero what it relies on
// Top of a chain of Memory objects linked through previous_; null while none exists.
Memory* gActive = nullptr;
int kUser2Tag;  // its address is the user2 value every routine must receive
}  // namespace

// Two lower-case digits per byte with no separators, so 0x0a 0xff gives "0aff"; the third char of
// the buffer holds the terminator.
std::string hex(const std::uint8_t* data, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", data[i]);
        s += b;
    }
    return s;
}

// ---- Memory --------------------------------------------------------------------------------
Memory::Memory() : previous_(gActive) { gActive = this; }
// Restores the instance that was active before, so nested Memory objects must be destroyed in
// reverse order of construction.
Memory::~Memory() { gActive = previous_; }
Memory* Memory::active() { return gActive; }

// Sums the requested sizes; guard bytes are not counted.
std::uint64_t Memory::live_bytes() const {
    std::uint64_t n = 0;
    for (const auto& [h, b] : blocks_) n += b.size;
    return n;
}

// Matches only the start address of a live block, not a pointer into its middle. Handles start at
// 0x1000, so 0 can mean "not found".
SYSHandle Memory::handle_of(const void* address) const {
    for (const auto& [h, b] : blocks_)
        if (b.bytes.data() == address) return h;
    return 0;
}

void Memory::note(const std::string& line) {
    if (log_ != nullptr) log_->push_back(line);
}

SYSHandle Memory::alloc(std::uint32_t size) {
    // Counted before the comparison, so the counter is at least 1 there and a failAllocAt_ of 0
    // never matches.
    ++allocCalls_;
    // Recorded ahead of both failure paths, so sizes() also lists requests that were refused.
    sizes_.push_back(size);
    if (allocCalls_ == failAllocAt_) {
        note("Alloc " + std::to_string(size) + " -> fail");
        return 0;
    }
    // Exactly 268435456 bytes still passes; anything larger is refused and reported as an error,
    // unlike an injected failure, which is only logged.
    if (size > (256u << 20)) {
        errors_.push_back("allocation of " + std::to_string(size) + " bytes");
        return 0;
    }
    // Handles step 0x1000, 0x1010 and so on, and freed ones are not handed out again, so a stale
    // handle is reported as unknown instead of reaching a newer block.
    const SYSHandle h = next_;
    next_ += 0x10;
    Block& b = blocks_[h];
    b.size = size;
    b.bytes.assign(size + kGuardBytes, kFreshMemory);
    std::memset(b.bytes.data() + size, kGuard, kGuardBytes);
    ++allocations_;
    note("Alloc " + std::to_string(size));
    return h;
}

void* Memory::lock(SYSHandle h) {
    // Calls with an unknown handle count too, so they shift which lock fail_lock_at() hits.
    ++lockCalls_;
    auto it = blocks_.find(h);
    if (it == blocks_.end()) {
        errors_.push_back("lock of unknown handle");
        return nullptr;
    }
    if (lockCalls_ == failLockAt_) {
        note("Lock -> fail");
        return nullptr;
    }
    ++it->second.locks;
    note("Lock " + std::to_string(it->second.size));
    // Stays valid until the block is freed: map nodes do not move and the byte vector is not
    // resized after alloc.
    return it->second.bytes.data();
}

// Runs only from free(), so an overrun shows up when the block is released. One error is recorded
// per block, however many guard bytes changed.
void Memory::check_guard(SYSHandle, const Block& b) {
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
        if (b.bytes[b.size + i] != kGuard) {
            errors_.push_back("write past the end of a block of " + std::to_string(b.size));
            return;
        }
    }
}

void Memory::unlock(SYSHandle h) {
    auto it = blocks_.find(h);
    if (it == blocks_.end()) {
        errors_.push_back("unlock of unknown handle");
        return;
    }
    if (it->second.locks == 0) errors_.push_back("unlock of an unlocked handle");
    --it->second.locks;
    note("Unlock " + std::to_string(it->second.size));
}

void Memory::free(SYSHandle h) {
    auto it = blocks_.find(h);
    if (it == blocks_.end()) {
        errors_.push_back("free of unknown or freed handle");
        return;
    }
    if (it->second.locks > 0) errors_.push_back("free of a locked handle");
    check_guard(h, it->second);
    note("Free " + std::to_string(it->second.size));
    blocks_.erase(it);
}

// ---- Stream --------------------------------------------------------------------------------
Stream::Stream(Bytes d, std::string name, Log* log)
    : ops_{nullptr, &Stream::read, nullptr, &Stream::seek, &Stream::tell},
      data(std::move(d)),
      name_(std::move(name)),
      log_(log) {}

Stream& Stream::self(HostStream* s) { return *reinterpret_cast<Stream*>(s); }

std::int32_t Stream::read(HostStream* hs, void* buffer, std::uint32_t count, std::uint32_t* got) {
    Stream& s = self(hs);
    // A seek can leave the position beyond the data; without this test the unsigned subtraction
    // would wrap to a huge count.
    const std::uint32_t left =
        s.position < s.data.size() ? static_cast<std::uint32_t>(s.data.size()) - s.position : 0;
    // With 100 bytes of data, position 90, count 32 and maxRead 4, left is 10 and n is 4.
    std::uint32_t n = std::min({count, left, s.maxRead});
    if (n > 0) std::memcpy(buffer, s.data.data() + s.position, n);
    s.position += n;
    *got = n;
    s.log_->push_back("Read(" + s.name_ + ") " + std::to_string(count) + " -> " +
                      std::to_string(n));
    // Short reads and end of data also return 0; the caller learns of them only through *got.
    return 0;
}

std::int32_t Stream::seek(HostStream* hs, std::int32_t mode, std::uint32_t position) {
    Stream& s = self(hs);
    s.log_->push_back("Seek(" + s.name_ + ") " + std::to_string(mode) + " " +
                      std::to_string(position));
    // The position is taken as an absolute offset and is not clamped; the mode is only logged.
    s.position = position;
    return 0;
}

std::int32_t Stream::tell(HostStream* hs, std::uint32_t* position) {
    Stream& s = self(hs);
    // On failure *position is left untouched.
    if (s.tellFails) {
        s.log_->push_back("Tell(" + s.name_ + ") -> fail");
        return -1;
    }
    s.log_->push_back("Tell(" + s.name_ + ") -> " + std::to_string(s.position));
    *position = s.position;
    return 0;
}

// ---- Output routines -----------------------------------------------------------------------
Host::Host() {
    progress = [](std::int32_t code, int) { return code; };
}

// Only user2 can be checked, since user1 has to be a valid Host before there is a log to write to.
Host& Host::self(void* user1, void* user2) {
    Host& h = *static_cast<Host*>(user1);
    if (user2 != &kUser2Tag) h.log.push_back("WRONG USER VALUES");
    return h;
}

void Host::install(RasProc* p) {
    proc = p;
    void* where = nullptr;
    VwLocalUp(this, &where, p);
    VwSetSoRtn(SO_PROGRESS, reinterpret_cast<SORoutine>(&on_progress), p);
    VwSetSoRtn(SO_SECTIONKIND, reinterpret_cast<SORoutine>(&on_section_kind), p);
    VwSetSoRtn(SO_DESCRIBEBITMAP, reinterpret_cast<SORoutine>(&on_describe), p);
    VwSetSoRtn(SO_PALETTEBEGIN, reinterpret_cast<SORoutine>(&on_palette_begin), p);
    VwSetSoRtn(SO_PALETTEENTRY, reinterpret_cast<SORoutine>(&on_palette_entry), p);
    VwSetSoRtn(SO_PALETTEEND, reinterpret_cast<SORoutine>(&on_palette_end), p);
    VwSetSoRtn(SO_SCANLINE, reinterpret_cast<SORoutine>(&on_scan_line), p);
    // Registers this object's address, so the Host must stay in place while the instance can still
    // call its routines.
    VwSetUser(this, &kUser2Tag, p);
}

std::int32_t Host::on_progress(std::int32_t code, std::int32_t zero, void* u1, void* u2) {
    Host& h = self(u1, u2);
    // Asked before the counter goes up, so the first scan line sees 0 and a test can stop at an
    // exact row.
    const std::int32_t answer = h.progress(code, h.scanLines);
    if (code == SOPROG_SCANLINE) ++h.scanLines;
    if (code == SOPROG_FINISHED) h.finished = true;
    h.log.push_back("SOProgress " + std::to_string(code) + " " + std::to_string(zero) + " -> " +
                    std::to_string(answer));
    return answer;
}

void Host::on_section_kind(std::int32_t a, std::int32_t b, std::int32_t c, void* u1, void* u2) {
    self(u1, u2).log.push_back("SOSectionKind " + std::to_string(a) + " " + std::to_string(b) +
                               " " + std::to_string(c));
}

void Host::on_describe(const BitmapDescription* d, void* u1, void* u2) {
    Host& h = self(u1, u2);
    // 18 words are 72 bytes, which must be at least the size of the description copied over them.
    h.words.resize(18);
    std::memcpy(h.words.data(), d, sizeof *d);
    std::string s = "SODescribeBitmap";
    for (std::uint32_t w : h.words) s += " " + std::to_string(w);
    h.log.push_back(s);
}

void Host::on_palette_begin(void* u1, void* u2) { self(u1, u2).log.push_back("SOPaletteBegin"); }

void Host::on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void* u2) {
    Host& h = self(u1, u2);
    // The stored entry is cut to a byte while the log keeps the full value: 256 is stored as 0 but
    // logged as 256.
    h.palette.push_back(
        {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    h.log.push_back("SOPaletteEntry " + std::to_string(r) + " " + std::to_string(g) + " " +
                    std::to_string(b));
}

void Host::on_palette_end(void* u1, void* u2) { self(u1, u2).log.push_back("SOPaletteEnd"); }

void Host::on_scan_line(const std::uint8_t* line, void* u1, void* u2) {
    Host& h = self(u1, u2);
    if (line != h.proc->lineBuf) h.log.push_back("SCAN LINE NOT FROM lineBuf");
    const std::size_t n = h.proc->rowBytes;
    // The bytes past the row must keep the zero the buffer was allocated with.
    for (std::size_t i = n; i < h.proc->lineBytes; ++i)
        if (line[i] != 0) h.log.push_back("SCAN LINE PAD NOT ZERO");
    // Copies the row, since the pointer is expected to be the instance's own lineBuf and not a
    // buffer per row.
    h.lines.emplace_back(line, line + n);
    h.log.push_back(h.logLines ? "SOScanLine " + hex(line, n) : "SOScanLine");
}

Bytes Host::all_bytes() const {
    Bytes all;
    for (const Bytes& l : lines) all.insert(all.end(), l.begin(), l.end());
    return all;
}

// ---- Files and sessions ----------------------------------------------------------------------
Bytes RasterFile::bytes() const {
    Bytes b;
    // A non-negative maplength replaces the real size, letting a test write a header that
    // disagrees with the map that follows.
    const auto ml = static_cast<std::uint32_t>(maplength < 0 ? map.size() : maplength);
    // Each field is written high byte first, so a width of 258 becomes 00 00 01 02; the eight
    // fields make a 32-byte header.
    for (std::uint32_t v : {magic, width, height, depth, length, type, maptype, ml}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// If allocation fails, proc stays null and nothing is installed; the destructor then does nothing.
Session::Session(Host& h, Stream& s) : host(h), stream(s) {
    proc = VwAllocProc();
    if (proc != nullptr) host.install(proc);
}

Session::~Session() {
    if (proc == nullptr) return;
    // The stream is closed while the instance still exists, and the instance is freed last. Host
    // and Stream are held by reference, so both must outlive the Session.
    if (opened) VwStreamClose(stream.host(), proc);
    void* where = nullptr;
    VwLocalDown(nullptr, &where);
    VwFreeProc(proc);
}

std::int32_t Session::open() {
    const std::int32_t r = VwStreamOpen(stream.host(), RAS_FILTER_ID, nullptr, nullptr, proc);
    opened = r == 0;
    return r;
}

std::int32_t Session::section() { return VwStreamSection(stream.host(), proc); }

// Ends on the host's finished flag, not on a return value; maxCalls bounds the loop if that flag
// never comes. The flag is not reset here, so a further call returns 0.
int Session::read_all(int maxCalls) {
    int calls = 0;
    while (!host.finished && calls < maxCalls) {
        VwStreamRead(stream.host(), proc);
        ++calls;
    }
    return calls;
}

}  // namespace testhost

// The host's memory services, as a real host supplies them: the module's calls resolve here
// through the dynamic linker.
extern "C" {
SYSHandle SYSNativeAlloc(std::uint32_t size) { return testhost::Memory::active()->alloc(size); }
void* SYSNativeLock(SYSHandle h) { return testhost::Memory::active()->lock(h); }
// Reports success even for a bad handle; misuse is visible only through Memory::errors().
std::int32_t SYSNativeUnlock(SYSHandle h) {
    testhost::Memory::active()->unlock(h);
    return 0;
}
std::int32_t SYSNativeFree(SYSHandle h) {
    testhost::Memory::active()->free(h);
    return 0;
}
}
