// The floors under `rasconv --null` on a large file already in the page cache: the least any
// reader of the file pays, one way of reading at a time, so that what rasconv spends above them
// can be told apart. Run each way as its own process, pinned, beside `cat FILE >/dev/null`:
//
//   mmap-touch        the whole file mapped, one byte of each 64 read
//   mmap-populate     the same, the mapping populated when made
//   read-K            read() into a reused, page-aligned buffer of K KiB, one byte of each 64 read
//   mmap-read128      the module's reads with the cheapest host: 128 bytes at a time through a
//                     function pointer, each copied from the whole-file mapping
//   mmap-read128-row  the same, each 128 bytes then copied into a row of ROW bytes, as the
//                     plain reader does (the fixed Read protocol with no bookkeeping)
//   read-K-read128    read() into the buffer, then the 128-byte reads from it
//
// usage: read_floors WAY FILE [ROW]   (ROW defaults to 24000, an 8000-pixel 24-bit row)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The bytes a simulated host stream answers from.
struct Source {
    const std::uint8_t* bytes;
    std::size_t size, position;
};

// A host's Read at its cheapest: a bounded copy and a moved position.
__attribute__((noinline)) int source_read(Source* s, void* to, std::uint32_t count,
                                          std::uint32_t* got) {
    const std::size_t n = std::min<std::size_t>(count, s->size - s->position);
    std::memcpy(to, s->bytes + s->position, n);
    s->position += n;
    *got = static_cast<std::uint32_t>(n);
    return 0;
}

using ReadFn = int (*)(Source*, void*, std::uint32_t, std::uint32_t*);

// One byte of each 64, summed, so that every cache line is loaded.
std::uint64_t touch(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; i += 64) sum += p[i];
    return sum;
}

// The module's reads of 128 bytes, through a pointer the compiler cannot see through; with a
// row, each chunk goes on into it as the plain reader copies it.
std::uint64_t read_in_chunks(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>* row) {
    static ReadFn const volatile read = source_read;
    Source s{p, n, 0};
    alignas(64) std::uint8_t chunk[128];
    std::uint64_t sum = 0;
    std::size_t filled = 0;
    std::uint32_t got = 0;
    do {
        read(&s, chunk, sizeof chunk, &got);
        sum += chunk[0];
        for (std::uint32_t used = 0; row != nullptr && used < got;) {
            const std::size_t k = std::min<std::size_t>(got - used, row->size() - filled);
            std::memcpy(row->data() + filled, chunk + used, k);
            filled += k;
            used += static_cast<std::uint32_t>(k);
            if (filled == row->size()) {
                sum += (*row)[filled / 2];
                filled = 0;
            }
        }
    } while (got == sizeof chunk);
    return sum;
}

std::uint64_t through_mapping(int fd, std::size_t size, bool populate, const std::string& way,
                              std::vector<std::uint8_t>* row) {
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    if (m == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    ::madvise(m, size, MADV_SEQUENTIAL);
    const auto* p = static_cast<const std::uint8_t*>(m);
    const std::uint64_t sum = way == "touch" ? touch(p, size) : read_in_chunks(p, size, row);
    ::munmap(m, size);
    return sum;
}

// read() into a page-aligned buffer: the kernel's copy to a misaligned one was several times
// slower on the machine measured.
std::uint64_t through_read(int fd, std::size_t kib, bool chunks) {
    const std::size_t bytes = kib * 1024;
    void* buffer = std::aligned_alloc(4096, bytes);
    std::uint64_t sum = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, bytes);
        if (n <= 0) break;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        sum += chunks ? read_in_chunks(p, static_cast<std::size_t>(n), nullptr)
                      : touch(p, static_cast<std::size_t>(n));
    }
    std::free(buffer);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: read_floors WAY FILE [ROW]\n");
        return 2;
    }
    const std::string way = argv[1];
    const int fd = ::open(argv[2], O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::vector<std::uint8_t> row(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 24000);
    const auto t0 = Clock::now();
    std::uint64_t sum = 0;
    if (way == "mmap-touch") {
        sum = through_mapping(fd, size, false, "touch", nullptr);
    } else if (way == "mmap-populate") {
        sum = through_mapping(fd, size, true, "touch", nullptr);
    } else if (way == "mmap-read128") {
        sum = through_mapping(fd, size, false, "chunks", nullptr);
    } else if (way == "mmap-read128-row") {
        sum = through_mapping(fd, size, false, "chunks", &row);
    } else if (way.rfind("read-", 0) == 0) {
        const bool chunks = way.size() > 8 && way.compare(way.size() - 8, 8, "-read128") == 0;
        sum = through_read(fd, std::strtoul(way.c_str() + 5, nullptr, 10), chunks);
    } else {
        std::fprintf(stderr, "read_floors: no way %s\n", way.c_str());
        return 2;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("%s %.2f ms (sum %llu)\n", way.c_str(), ms, static_cast<unsigned long long>(sum));
    return 0;
}
