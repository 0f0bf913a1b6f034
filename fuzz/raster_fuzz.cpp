// The whole calling order as a host drives it, with the file and the host's behaviour both
// taken from the fuzzer's input:
//   byte 0   bytes per Read: 1 + (b % 128)
//   byte 1   stop pattern: 0 never stops; otherwise stop after a row when a hash of the row
//            number and b falls on a multiple of (b % 7 + 1)
//   byte 2   bit 0: Tell fails; bit 1: save and restore the reading state between calls and
//            move the stream; bit 2: leave every routine but SOScanLine and SOProgress as
//            SODummy; bits 3-5: which allocation fails (0: none); bit 6: a state plan
//            follows (below); bit 7: unused
//   [plan]   kPlanBytes, when byte 2 bit 6 is set: which reading state is restored between
//            calls (see StatePlan)
//   rest     the Sun Raster file
// What must always hold: no sanitizer report, no scan line past the buffer the module
// allocated for it, a description that matches the file's header, every call returns and the
// reading ends, and no host memory is left held or misused. With a state plan, whatever state
// is restored: no read or write of another instance's blocks or of released ones, no block
// released that the instance does not hold. Without a state plan, the module is also read
// beside the reference reader (tests/kit/reference_reader.h), which follows the format's
// description one input byte at a time: every call makes the same stream calls and the same
// host calls with the same rows, and every stop leaves the same 32 saved bytes (the input
// buffer's address being the module's block) and the same unconsumed input.
//
// The target reaches the module only as a host does: through the public header and the entry
// table. It takes the row geometry from the file's own header, never from the instance.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "host/kit/entries.h"
#include "host/kit/instance.h"
#include "razaz_izu.h"
#include "tests/kit/memory.h"
#include "tests/kit/memory_stream.h"
#include "tests/kit/raster_file.h"
#include "tests/kit/reference_reader.h"

namespace {

// The fuzz host's state; one input at a time.
struct FuzzHost {
    testkit::HostMemory memory;
    raskit::RasterHeader header{};
    std::uint32_t rowBytes = 0;  // the stored row length the file's header gives
    std::uint32_t stopSeed = 0;
    bool fewRoutines = false;
};

// What one reading call showed the host, in order: stream calls, scan lines (their bytes kept
// in `rows`), progress calls with the host's answers.
struct Trace {
    struct Event {
        enum Kind : std::uint8_t { Read, Seek, Tell, ScanLine, Progress } kind;
        std::uint32_t a, b;  // Read: asked, stored; Seek, Tell: position (Tell failed: b 1);
                             // ScanLine: offset in rows; Progress: code, answer
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    std::vector<std::uint8_t> rows;

    void clear() {
        events.clear();
        rows.clear();
    }
    void scan_line(const std::uint8_t* line, std::uint32_t rowBytes) {
        events.push_back({Event::ScanLine, static_cast<std::uint32_t>(rows.size()), 0});
        rows.insert(rows.end(), line, line + rowBytes);
    }
    static void stream_call(void* context, const testkit::StreamCall& c) {
        auto& t = *static_cast<Trace*>(context);
        switch (c.kind) {
            case testkit::StreamCall::Read:
                t.events.push_back({Event::Read, c.asked, c.answered});
                break;
            case testkit::StreamCall::Seek: t.events.push_back({Event::Seek, c.answered, 0}); break;
            case testkit::StreamCall::Tell:
                t.events.push_back({Event::Tell, c.answered, c.failed ? 1u : 0u});
                break;
        }
    }
};

// One instance's reading as the host's routines see it (their user1 value); a second
// instance, when the state plan asks for one, reads the same file beside the first.
struct Reading {
    FuzzHost* host = nullptr;
    std::uint64_t rows = 0;
    bool finished = false;
    const std::uint8_t* line = nullptr;  // the scan-line buffer, once a row was delivered
    Trace* trace = nullptr;              // set while the reading is compared with the reference
};

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

Reading& reading_of(void* user1) { return *static_cast<Reading*>(user1); }

void on_scan_line(const std::uint8_t* line, void* u1, void*) {
    Reading& r = reading_of(u1);
    const FuzzHost& h = *r.host;
    // The row lies inside a live block of host memory; reading it byte by byte would show ASan
    // nothing more and cost more than the module's work on most inputs.
    if (!h.memory.holds(line, h.rowBytes)) violated("scan line outside the module's blocks");
    r.line = line;
    ++r.rows;
    if (r.trace != nullptr) r.trace->scan_line(line, h.rowBytes);
}

// The host's answer to a progress call, after `rows` scan lines.
std::int32_t answer(const FuzzHost& h, std::uint64_t rows, std::int32_t code) {
    if (code != SOPROG_SCANLINE || h.stopSeed == 0) return code;
    std::uint32_t x = static_cast<std::uint32_t>(rows) * 2654435761u ^ h.stopSeed;
    x ^= x >> 15;
    return x % (h.stopSeed % 7 + 1) == 0 ? SOPROG_STOP : code;
}

std::int32_t on_progress(std::int32_t code, std::int32_t, void* u1, void*) {
    Reading& r = reading_of(u1);
    if (code == SOPROG_FINISHED) r.finished = true;
    const std::int32_t a = answer(*r.host, r.rows, code);
    if (r.trace != nullptr)
        r.trace->events.push_back({Trace::Event::Progress, static_cast<std::uint32_t>(code),
                                   static_cast<std::uint32_t>(a)});
    return a;
}

void on_section_kind(std::int32_t, std::int32_t, std::int32_t, void*, void*) {}
void on_describe(const BitmapDescription* d, void* u1, void*) {
    const raskit::RasterHeader& f = reading_of(u1).host->header;
    if (d->length != sizeof(BitmapDescription)) violated("description of the wrong length");
    if (d->width != (f.width & 0xFFFF) || d->height != (f.height & 0xFFFF) || d->depth != f.depth)
        violated("description does not match the file's header");
}
void on_palette_begin(void*, void*) {}
void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void*, void*) {
    if ((r | g | b) & ~0xFF) violated("palette entry out of range");
}
void on_palette_end(void*, void*) {}

void check_memory(const FuzzHost& h) {
    if (!h.memory.errors().empty()) violated(h.memory.errors().front().c_str());
    if (h.memory.live_handles() != 0) violated("host memory left held");
}

// One instance bound to its own stream over the file.
struct Instance {
    testkit::MemoryStream stream;
    Reading reading;
    std::optional<raskit::Instance> module;  // made, routines set; empty when released
    RasProc* proc = nullptr;
    const std::uint8_t* inBuf = nullptr;  // its input buffer, as its state named it at the start

    Instance(FuzzHost& host, const std::uint8_t* file, std::size_t fileSize, std::uint32_t maxRead,
             bool tellFails)
        : stream(file, fileSize) {
        stream.maxRead = maxRead;
        stream.tellFails = tellFails;
        reading.host = &host;
    }
    RasReadState* state() const { return RasReadStateOf(proc); }
};

// The instance made and its routines set; false when the host had no memory for it.
bool set_up(const raskit::Entries& vw, Instance& in) {
    raskit::Instance& m = in.module.emplace(vw, in.stream.host());
    if (!m.made()) {
        in.module.reset();
        return false;
    }
    in.proc = m.proc();
    m.set_routine<SO_SCANLINE>(&on_scan_line);
    m.set_routine<SO_PROGRESS>(&on_progress);
    if (!in.reading.host->fewRoutines) {
        // Otherwise the remaining routines stay SODummy: it must be safe in every role.
        m.set_routine<SO_SECTIONKIND>(&on_section_kind);
        m.set_routine<SO_DESCRIBEBITMAP>(&on_describe);
        m.set_routine<SO_PALETTEBEGIN>(&on_palette_begin);
        m.set_routine<SO_PALETTEENTRY>(&on_palette_entry);
        m.set_routine<SO_PALETTEEND>(&on_palette_end);
    }
    m.set_user(&in.reading);
    return true;
}

// VwStreamOpen and VwStreamSection, from the start of the stream.
void open_section(Instance& in) {
    in.stream.position = 0;
    in.reading.finished = false;
    if (in.module->open() != RAS_RESULT_OK) violated("open refused");
    in.module->section();
    in.inBuf = in.state()->inBuf;
}

// VwStreamClose, VwLocalDown, VwFreeProc.
void tear_down(Instance& in) {
    in.module.reset();
    in.proc = nullptr;
}

// ---- Restored states ------------------------------------------------------------------------
// The state plan (byte 2 bit 6): which reading state the host restores between two calls of
// the first instance.
//   byte 0   bits 0-1, where the restored state comes from:
//              0  the instance's own saved state
//              1  a second instance reading the same file in turn: while it is still reading,
//                 the first restores the state the second saved after its latest call
//              2  the instance itself before a re-open: after its first call it is closed,
//                 opened and its section started again, then its earlier state restored
//              3  a second instance that made one call and was then closed and freed, restored
//                 once after the first call
//   byte 1   the fields of the first restored state then replaced from the bytes below:
//            bit 0 resumePos, 1 bufPos, 2 bufCount, 3 inBuf, 4 rleState, 5 rleValue,
//            6 rleCount, 7 the two reserved words
//   2-33     32 bytes of a reading state
// The second instance's blocks are poisoned while the first runs, so a read or write of them
// is reported as one of memory outside the blocks the instance holds.
constexpr std::size_t kPlanBytes = 2 + RAS_READ_STATE_SIZE;

enum class StateSource : std::uint8_t { Own, OtherInstance, BeforeReopen, FreedInstance };

struct StatePlan {
    StateSource source = StateSource::Own;
    std::uint8_t fields = 0;
    RasReadState bytes{};
};

StatePlan plan_from(const std::uint8_t* p) {
    StatePlan plan;
    plan.source = static_cast<StateSource>(p[0] & 3);
    plan.fields = p[1];
    std::memcpy(&plan.bytes, p + 2, sizeof plan.bytes);
    return plan;
}

void replace_fields(RasReadState& s, const StatePlan& plan) {
    const RasReadState& b = plan.bytes;
    if (plan.fields & 0x01) s.resumePos = b.resumePos;
    if (plan.fields & 0x02) s.bufPos = b.bufPos;
    if (plan.fields & 0x04) s.bufCount = b.bufCount;
    if (plan.fields & 0x08) s.inBuf = b.inBuf;
    if (plan.fields & 0x10) s.rleState = b.rleState;
    if (plan.fields & 0x20) s.rleValue = b.rleValue;
    if (plan.fields & 0x40) s.rleCount = b.rleCount;
    if (plan.fields & 0x80) {
        s.reserved0 = b.reserved0;
        s.reserved1 = b.reserved1;
    }
}

// Marks the blocks an instance is known to hold as out of bounds, or back in bounds.
void poison_blocks(const Instance& in, bool poisoned) {
    constexpr std::size_t kBlockHeader = 8;
    auto mark = [poisoned](const std::uint8_t* block, std::size_t n) {
        if (block == nullptr) return;
        if (poisoned) {
            ASAN_POISON_MEMORY_REGION(block - kBlockHeader, kBlockHeader + n);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(block - kBlockHeader, kBlockHeader + n);
        }
    };
    mark(in.inBuf, 128);
    mark(in.reading.line, in.reading.host->rowBytes);
}

// Drives the first instance to the end of its section, restoring between its calls the state
// the plan names. The second instance, when there is one, is driven in turn.
class StateDriver {
public:
    StateDriver(const raskit::Entries& vw, const StatePlan& plan, Instance& first, Instance* second)
        : vw_(vw), plan_(plan), first_(first), second_(second) {}

    // The second instance of FreedInstance: one call, its state kept, then closed and freed.
    void read_once_and_free(Instance& other) {
        other.module->read();
        vw_.getData(&freed_, other.state());
        tear_down(other);
        second_ = nullptr;
    }

    void run(std::uint64_t maxCalls) {
        std::uint64_t calls = 0;
        while (!first_.reading.finished || (second_ != nullptr && !second_->reading.finished)) {
            if (++calls > maxCalls) violated("the reading never ends");
            if (!first_.reading.finished) {
                if (second_ != nullptr) poison_blocks(*second_, true);
                first_.module->read();
                if (second_ != nullptr) poison_blocks(*second_, false);
            }
            const bool secondRead = second_ != nullptr && !second_->reading.finished;
            if (secondRead) second_->module->read();
            if (!first_.reading.finished) restore(secondRead);
        }
    }

private:
    void restore(bool secondRead) {
        RasReadState s;
        vw_.getData(&s, first_.state());
        const bool firstRestore = restores_++ == 0;
        switch (plan_.source) {
            case StateSource::Own: break;
            case StateSource::OtherInstance:
                if (secondRead && !second_->reading.finished) vw_.getData(&s, second_->state());
                break;
            case StateSource::BeforeReopen:
                if (firstRestore) {
                    first_.module->close();
                    open_section(first_);
                }
                break;
            case StateSource::FreedInstance:
                if (firstRestore) s = freed_;
                break;
        }
        if (firstRestore) replace_fields(s, plan_);
        std::memset(first_.state(), 0xA5, sizeof s);
        first_.stream.position = 0;
        vw_.setData(&s, first_.state());
    }

    const raskit::Entries& vw_;
    const StatePlan& plan_;
    Instance& first_;
    Instance* second_;
    RasReadState freed_{};
    int restores_ = 0;
};

// ---- The reference reader beside the module ------------------------------------------------
// The two traces of a call, kept from one input to the next so that their vectors keep their
// capacity: growing them anew for every input cost more than the comparison itself.
struct Traces {
    Trace seen, expected;
};
Traces& cleared_traces() {
    static Traces traces;
    traces.seen.clear();
    traces.expected.clear();
    return traces;
}

// Reads the section the module has just started, call by call, with the reference reader on a
// stream of its own over the same file, and compares what each call shows the host.
class ReferenceCheck {
public:
    ReferenceCheck(const FuzzHost& host, Instance& module, const std::uint8_t* file,
                   std::size_t fileSize)
        : host_(host),
          module_(module),
          stream_(file, fileSize),
          reader_(host.header.type, static_cast<std::uint16_t>(host.rowBytes),
                  static_cast<std::uint16_t>(host.rowBytes), module.state()->resumePos) {
        stream_.maxRead = module.stream.maxRead;
        stream_.tellFails = module.stream.tellFails;
        stream_.observer = &Trace::stream_call;
        stream_.observerContext = &expected_;
        module_.stream.observer = &Trace::stream_call;
        module_.stream.observerContext = &seen_;
        module_.reading.trace = &seen_;
    }

    // After each VwStreamRead of the module: the reference reader's call, then the comparison.
    void after_call() {
        expected_.clear();
        reader_.read(
            stream_.host(),
            [this](const std::uint8_t* line) {
                ++rows_;
                expected_.scan_line(line, host_.rowBytes);
            },
            [this](std::int32_t code) {
                const std::int32_t a = answer(host_, rows_, code);
                expected_.events.push_back({Trace::Event::Progress,
                                            static_cast<std::uint32_t>(code),
                                            static_cast<std::uint32_t>(a)});
                return a;
            });
        if (seen_.events != expected_.events || seen_.rows != expected_.rows)
            violated("the module's calls or rows differ from the reference reader's");
        if (module_.reading.finished != reader_.finished())
            violated("the module and the reference reader end at different calls");
        if (!reader_.finished()) {
            const RasReadState& saved = *module_.state();
            const RasReadState want = reader_.saved_state(saved.inBuf);
            if (std::memcmp(&saved, &want, sizeof want) != 0)
                violated("the saved reading state differs from the reference reader's");
            const std::span<const std::uint8_t> left = reader_.unconsumed();
            if (left.size() != static_cast<std::size_t>(std::max(saved.bufCount, 0)) ||
                (!left.empty() &&
                 std::memcmp(saved.inBuf + saved.bufPos, left.data(), left.size()) != 0))
                violated("the unconsumed input differs from the reference reader's");
        }
        seen_.clear();
    }

    ~ReferenceCheck() {
        module_.stream.observer = nullptr;
        module_.reading.trace = nullptr;
    }

private:
    const FuzzHost& host_;
    Instance& module_;
    testkit::MemoryStream stream_;
    testkit::ReferenceReader reader_;
    std::uint64_t rows_ = 0;
    Traces& traces_ = cleared_traces();
    Trace& seen_ = traces_.seen;
    Trace& expected_ = traces_.expected;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    const bool withPlan = data[2] & 0x40;
    const std::size_t skip = withPlan ? 3 + kPlanBytes : 3;
    if (size < skip) return 0;
    static const raskit::Entries vw = raskit::linked_entries();
    FuzzHost host;
    // Nothing a file up to the input's size can need comes near this.
    host.memory.limit_size(64u << 20);
    host.memory.fail_alloc_at((data[2] >> 3) & 7);
    host.stopSeed = data[1];
    host.fewRoutines = data[2] & 4;
    const bool saveRestore = data[2] & 2;
    const std::uint8_t* file = data + skip;
    const std::size_t fileSize = size - skip;
    const std::uint32_t maxRead = 1 + data[0] % 128;
    const bool tellFails = data[2] & 1;
    // The module takes the header from its one Read at the start of the stream; the bytes that
    // Read does not give stay zero.
    host.header = raskit::read_header(file, std::min<std::size_t>(fileSize, maxRead));
    host.rowBytes = raskit::stored_row_bytes(host.header.width, host.header.depth);

    Instance first(host, file, fileSize, maxRead, tellFails);
    if (!set_up(vw, first)) {
        check_memory(host);
        return 0;
    }
    open_section(first);

    // Every call either delivers a row or ends the section; rows are bounded by what the input
    // can decode to (a 3-byte run gives at most 256 bytes), so this many calls means a loop.
    std::uint64_t maxCalls = std::uint64_t{fileSize} * 256 + 16;
    if (withPlan) {
        const StatePlan plan = plan_from(data + 3);
        // A restored run count gives up to 65536 bytes more; a second instance or a re-open
        // reads the file again.
        maxCalls = 2 * (maxCalls + 65536);
        Instance second(host, file, fileSize, maxRead, tellFails);
        const bool two =
            plan.source == StateSource::OtherInstance || plan.source == StateSource::FreedInstance;
        const bool haveSecond = two && set_up(vw, second);
        if (haveSecond) open_section(second);
        StateDriver driver(vw, plan, first, haveSecond ? &second : nullptr);
        if (haveSecond && plan.source == StateSource::FreedInstance)
            driver.read_once_and_free(second);
        driver.run(maxCalls);
        tear_down(second);
    } else {
        std::uint64_t calls = 0;
        RasReadState* state = first.state();
        // A section the module refused holds no input buffer and reads nothing; the reference
        // reader reads only sections the module started.
        ReferenceCheck* check = nullptr;
        std::optional<ReferenceCheck> reference;
        if (!first.reading.finished && state->inBuf != nullptr && host.rowBytes != 0) {
            reference.emplace(host, first, file, fileSize);
            check = &*reference;
        }
        while (!first.reading.finished) {
            if (++calls > maxCalls) violated("the reading never ends");
            first.module->read();
            if (check != nullptr) check->after_call();
            if (saveRestore && !first.reading.finished) {
                std::uint8_t saved[RAS_READ_STATE_SIZE];
                vw.getData(saved, state);
                std::memset(state, 0xA5, sizeof saved);
                first.stream.position = 0;
                vw.setData(saved, state);
            }
        }
    }
    tear_down(first);
    check_memory(host);
    return 0;
}
