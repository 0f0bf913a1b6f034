// The module driven through its entry points by a minimal host on large generated images,
// in bytes of pixel data per second, and beside each figure its ratio to the machine's memcpy
// or memset bandwidth over the same amount of data, and to the byte-at-a-time reader; for byte-run
// images also to the rle-limit instrument's constrained SSE2 decoder (exact, under the module's
// own rules: 128-byte reads, rows of rowBytes one by one, resumable, nothing past rowBytes),
// when the build has it (bench/run.sh): of_limit is the module's speed over the instrument's,
// both timed in turn in this process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench/bench_images.h"
#include "bench/bytewise_reader.h"
#include "host/kit/entries.h"
#include "host/kit/instance.h"
#include "razaz_izu.h"
#include "tests/kit/memory_stream.h"
#include "tests/kit/raster_file.h"
#ifdef RAZAZ_BENCH_LIMIT
#include "rle_fast.h"
#endif

using bench::Bytes;
using bench::Content;

// The benchmark host brings its own memory services, as a real host does: the kit's, over the
// C heap (no accounting host memory is active), linked in and exported.

namespace {

std::uint32_t gRowBytes = 0;  // the row length the scan-line routine touches
volatile std::uint8_t gSink;
void touch_row(const std::uint8_t* line, void*, void*) { gSink = line[0] ^ line[gRowBytes - 1]; }
std::int32_t keep_going(std::int32_t code, std::int32_t, void*, void*) { return code; }

struct Image {
    const char* name;
    std::uint32_t width, height, depth;
    bool byteRun;
    Content content;
};

// Each image decodes to about 24 MB of pixel rows.
const Image kImages[] = {
    {"plain_24bit", 4000, 2000, 24, false, Content::Picture},
    {"plain_8bit", 8000, 3000, 8, false, Content::Picture},
    {"plain_1bit", 16000, 12000, 1, false, Content::Picture},
    {"rle_long_runs", 4000, 2000, 24, true, Content::LongRuns},
    {"rle_literals", 4000, 2000, 24, true, Content::Literals},
    {"rle_short_runs", 4000, 2000, 24, true, Content::ShortRuns},
    {"rle_mix", 4000, 2000, 24, true, Content::Picture},
    {"rle_posterised_8bit", 8000, 3000, 8, true, Content::Posterised},
    {"rle_scanned_page_1bit", 16000, 12000, 1, true, Content::ScannedPage},
    {"rle_screen_24bit", 4000, 2000, 24, true, Content::ScreenDump},
};

// Generated once per image, on first use.
const Bytes& file_of(std::size_t index) {
    static std::vector<Bytes> files(std::size(kImages));
    const Image& img = kImages[index];
    Bytes& f = files[index];
    if (f.empty())
        f = bench::raster_file(img.width, img.height, img.depth, img.byteRun, img.content);
    return f;
}

std::size_t decoded_bytes(const Image& img) {
    return std::size_t{(img.width * img.depth + 15) / 16 * 2} * img.height;
}

template <typename Fn>
double best_seconds_once(Fn fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds for one pass of fn, best of a few.
template <typename Fn>
double best_seconds(Fn fn) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The machine's limits for n bytes: memcpy and memset out of cache.
struct Limits {
    double memcpy_bps, memset_bps;
};
Limits limits_for(std::size_t n) {
    static std::size_t measuredFor = 0;
    static Limits limits{};
    if (measuredFor != n) {
        std::vector<std::uint8_t> a(n, 1), b(n, 2);
        limits.memcpy_bps = n / best_seconds([&] {
                                std::memcpy(b.data(), a.data(), n);
                                benchmark::DoNotOptimize(b.data());
                            });
        limits.memset_bps = n / best_seconds([&] {
                                std::memset(b.data(), 3, n);
                                benchmark::DoNotOptimize(b.data());
                            });
        measuredFor = n;
    }
    return limits;
}

void decode_with_module(const Bytes& file, const Image& img) {
    static const raskit::Entries vw = raskit::linked_entries();
    testkit::MemoryStream stream(file.data(), file.size());
    raskit::Instance instance(vw, stream.host());
    instance.set_routine<SO_SCANLINE>(&touch_row);
    instance.open();
    instance.section();
    gRowBytes = raskit::stored_row_bytes(img.width, img.depth);
    instance.read();  // SODummy as SOProgress: one call reads the whole image
}

void decode_bytewise(const Bytes& file, const Image& img) {
    testkit::MemoryStream stream(file.data(), file.size());
    stream.position = 32u + (img.depth == 8 ? 768u : 0u);
    const std::uint32_t rowBytes = (img.width * img.depth + 15) / 16 * 2;
    std::vector<std::uint8_t> line(rowBytes);
    gRowBytes = rowBytes;
    bench::BytewiseReader r{stream.host(), rowBytes, img.byteRun, &touch_row,
                            &keep_going,   {},       line.data()};
    r.read_all();
}

#ifdef RAZAZ_BENCH_LIMIT
int limit_touch_row(void*, const std::uint8_t* line, std::uint32_t n, int) {
    gSink = line[0] ^ line[n - 1];
    return 0;
}

// The instrument's decoder over the same pixel data, from a memory stream, as one call.
void decode_with_limit(const Bytes& file, const Image& img) {
    const std::size_t data = 32u + (img.depth == 8 ? 768u : 0u);
    testkit::MemoryStream stream(file.data() + data, file.size() - data);
    std::uint8_t line[65536];
    std::uint8_t inBuf[128];
    ChunkState st{inBuf, 0, 0, 0, 0, 0};
    decode_b_sse2(st, stream.host(), line, raskit::stored_row_bytes(img.width, img.depth),
                  limit_touch_row, nullptr);
}
#endif

// Seconds for one pass of each of two readers, best of fifteen, timed in turn (the machine
// may be busy: the best pass is the one least disturbed).
template <typename A, typename B>
std::pair<double, double> best_seconds_in_turn(A a, B b) {
    double bestA = 1e9, bestB = 1e9;
    for (int i = 0; i < 15; ++i) {
        bestA = std::min(bestA, best_seconds_once(a));
        bestB = std::min(bestB, best_seconds_once(b));
    }
    return {bestA, bestB};
}

void BM_Module(benchmark::State& state, std::size_t index) {
    const Image& img = kImages[index];
    const Bytes& file = file_of(index);
    for (auto _ : state) decode_with_module(file, img);
    const std::size_t n = decoded_bytes(img);
    state.SetBytesProcessed(static_cast<std::int64_t>(n * state.iterations()));
    const Limits lim = limits_for(n);
    const double ours = n / best_seconds([&] { decode_with_module(file, img); });
    const double bytewise = n / best_seconds([&] { decode_bytewise(file, img); });
    state.counters["of_memcpy"] = ours / lim.memcpy_bps;
    state.counters["of_memset"] = ours / lim.memset_bps;
    state.counters["vs_bytewise"] = ours / bytewise;
#ifdef RAZAZ_BENCH_LIMIT
    if (img.byteRun) {
        const auto [module, limit] = best_seconds_in_turn([&] { decode_with_module(file, img); },
                                                          [&] { decode_with_limit(file, img); });
        state.counters["of_limit"] = limit / module;
    }
#endif
}

void BM_Bytewise(benchmark::State& state, std::size_t index) {
    const Image& img = kImages[index];
    const Bytes& file = file_of(index);
    for (auto _ : state) decode_bytewise(file, img);
    state.SetBytesProcessed(static_cast<std::int64_t>(decoded_bytes(img) * state.iterations()));
}

void BM_memcpy(benchmark::State& state) {
    const std::size_t n = decoded_bytes(kImages[0]);
    std::vector<std::uint8_t> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(n * state.iterations()));
}

void BM_memset(benchmark::State& state) {
    const std::size_t n = decoded_bytes(kImages[0]);
    std::vector<std::uint8_t> b(n, 2);
    for (auto _ : state) {
        std::memset(b.data(), 3, n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(n * state.iterations()));
}

int register_all() {
    benchmark::RegisterBenchmark("memcpy", BM_memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memset", BM_memset)->Unit(benchmark::kMillisecond);
    for (std::size_t i = 0; i < std::size(kImages); ++i) {
        benchmark::RegisterBenchmark((std::string("module/") + kImages[i].name).c_str(), BM_Module,
                                     i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("bytewise/") + kImages[i].name).c_str(),
                                     BM_Bytewise, i)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int kRegistered = register_all();

}  // namespace

BENCHMARK_MAIN();
