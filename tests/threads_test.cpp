// Many instances read at once on several threads, each instance driven by one caller at a
// time as the calling order requires: every instance delivers exactly the rows one
// single-threaded, uninterrupted reading of its file delivers. Each thread has its own host
// memory and drives its instances in turn, stopping them after a few rows and saving and
// restoring their reading state between calls, so calls of different instances interleave
// on one thread and overlap across threads. Built with ThreadSanitizer (preset tsan) the test
// also shows that the module shares no mutable data between instances.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/raster_gen.h"
#include "tests/kit/recording_host.h"

namespace {

using testkit::Bytes;
using testkit::Host;
using testkit::HostMemory;
using testkit::RasterFile;
using testkit::Session;
using testkit::Stream;

constexpr int kThreads = 8;
constexpr int kInstancesPerThread = 6;
constexpr int kRounds = 12;

// Files of the depths the module reads, plain and byte-run encoded, with and without a colour
// map, one cut short in the middle of its rows.
std::vector<Bytes> files() {
    struct Shape {
        std::uint32_t width, height, depth, type;
        bool map;
    };
    std::vector<Bytes> out;
    std::mt19937 rng(11);
    for (const Shape s :
         {Shape{61, 40, 1, 1, false}, Shape{33, 50, 1, 2, false}, Shape{97, 31, 8, 2, true},
          Shape{40, 44, 4, 1, false}, Shape{45, 23, 24, 2, false}, Shape{31, 29, 24, 3, false},
          Shape{17, 37, 16, 1, false}, Shape{129, 12, 8, 2, true}}) {
        RasterFile f;
        f.width = s.width;
        f.height = s.height;
        f.depth = s.depth;
        f.type = s.type;
        if (s.map) {
            f.maptype = 1;
            f.map = testkit::mixed_pixels(3 * 256, rng());
        }
        const Bytes raw = testkit::mixed_pixels(
            std::size_t{raskit::stored_row_bytes(s.width, s.depth)} * s.height, rng());
        f.pixels = s.type == 2 ? testkit::encode_runs(raw, &rng) : raw;
        out.push_back(f.bytes());
        if (out.size() == 3) {
            f.pixels.resize(f.pixels.size() / 2);
            out.push_back(f.bytes());
        }
    }
    return out;
}

// The rows of one uninterrupted reading on the calling thread.
std::vector<Bytes> rows_of(const Bytes& file) {
    HostMemory memory;
    Host host;
    host.logLines = false;
    Stream stream(file, "A", &host.log);
    {
        Session session(host, stream);
        session.open();
        session.section();
        session.read_all();
    }
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(memory.live_handles(), 0u);
    return host.lines;
}

// One instance as a host thread holds it, with the area its reading state is saved to.
struct Reader {
    Host host;
    Stream stream;
    Session session;
    std::size_t file;
    std::uint8_t saved[RAS_READ_STATE_SIZE] = {};

    Reader(const Bytes& bytes, std::size_t fileIndex)
        : stream(bytes, "A", &host.log), session(host, stream), file(fileIndex) {}
};

// What one thread found wrong; empty when everything matched.
std::vector<std::string> drive(int thread, const std::vector<Bytes>& all,
                               const std::vector<std::vector<Bytes>>& expected, std::latch& start) {
    std::vector<std::string> problems;
    HostMemory memory;  // serves the module's memory calls made on this thread
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<Reader>> readers;
        for (int k = 0; k < kInstancesPerThread; ++k) {
            const std::size_t f = (thread * 5 + round * 3 + k) % all.size();
            auto& r = *readers.emplace_back(std::make_unique<Reader>(all[f], f));
            const int every = 1 + (thread + k + round) % 4;
            r.host.logLines = false;
            r.host.progress = [every](std::int32_t code, int before) {
                return code == SOPROG_SCANLINE && (before + 1) % every == 0 ? SOPROG_STOP : code;
            };
            if (r.session.open() != 0 || r.session.section() != 0)
                problems.push_back("file " + std::to_string(f) + " did not open");
            // After the section start, which takes the header from one Read.
            r.stream.maxRead = 1 + (thread * 37 + k * 11 + round) % 128;
        }
        // Each instance in turn gets one call, until every one has finished.
        for (bool busy = true; busy;) {
            busy = false;
            for (auto& r : readers) {
                if (r->host.finished) continue;
                busy = true;
                VwStreamRead(r->stream.host(), r->session.proc);
                VwGetData(r->saved, &r->session.proc->state);
                std::memset(&r->session.proc->state, 0x5A, sizeof r->saved);
                VwSetData(r->saved, &r->session.proc->state);
            }
        }
        for (const auto& r : readers) {
            if (r->host.lines != expected[r->file])
                problems.push_back("thread " + std::to_string(thread) + " round " +
                                   std::to_string(round) + ": file " + std::to_string(r->file) +
                                   " gave other rows");
        }
    }
    for (const std::string& e : memory.errors()) problems.push_back(e);
    if (memory.live_handles() != 0) problems.push_back("host memory still held");
    return problems;
}

TEST(ThreadsTest, ManyInstancesOnManyThreadsGiveTheRowsOfOneThread) {
    const std::vector<Bytes> all = files();
    std::vector<std::vector<Bytes>> expected;
    for (const Bytes& f : all) {
        expected.push_back(rows_of(f));
        ASSERT_FALSE(expected.back().empty());
    }

    std::vector<std::vector<std::string>> problems(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { problems[t] = drive(t, all, expected, start); });
    for (std::thread& t : threads) t.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], std::vector<std::string>{});
}

}  // namespace
