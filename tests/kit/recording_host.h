// The recording host every test drives the module with: the test kit's host memory with
// accounting and fault injection, the test kit's memory streams with a log of every call, and
// output routines that record what the module tells the host. All calls land in one log that a test
// compares whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "host/kit/instance.h"
#include "tests/kit/memory.h"
#include "tests/kit/memory_stream.h"
#include "tests/kit/raster_file.h"

namespace testkit {

using Log = std::vector<std::string>;

std::string hex(const std::uint8_t* data, std::size_t n);

// A host stream over bytes in memory that logs every call. `name` tells streams apart in the
// log.
class Stream : public MemoryStream {
public:
    Stream(Bytes data, std::string name, Log* log);

private:
    static void log_call(void* self, const StreamCall& call);

    Bytes bytes_;
    std::string name_;
    Log* log_;
};

// Output routines that record. The host installs them on an instance with install().
class Host {
public:
    Host();

    // VwLocalUp, then attach().
    void install(RasProc* proc);
    // VwSetSoRtn for every routine the module calls, VwSetUser.
    void attach(RasProc* proc);

    // The answer SOProgress gives, given the code and how many times it has been called with
    // SOPROG_SCANLINE before; by default it hands the code back, as SODummy does.
    std::function<std::int32_t(std::int32_t code, int scanLinesBefore)> progress;

    Log log;
    std::vector<Bytes> lines;          // each scan line's rowBytes bytes
    std::vector<Bytes> wholeLines;     // each scan line's lineBytes bytes, the pad included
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

// One instance driven through the whole calling order on one stream (the kit's Instance, with
// the recording routines attached).
struct Session {
    Host& host;
    Stream& stream;
    raskit::Instance instance;
    RasProc* proc = nullptr;

    Session(Host& h, Stream& s);
    std::int32_t open(FormatInfo* info = nullptr);
    std::int32_t section();
    // Read calls until the host hears SOPROG_FINISHED; returns the number of calls made.
    int read_all(int maxCalls = 1 << 20);
};

}  // namespace testkit
