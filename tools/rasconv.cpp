// rasconv: the reference host. It loads the filter module with dlopen, takes every entry point
// through VwGetRtns, drives it through the whole calling order with its own memory services,
// stream and output routines, and turns the delivered rows into PNG or netpbm images.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "tools/output.h"

using namespace rasconv;

namespace {

// Exit statuses.
enum Exit {
    EXIT_OK = 0,
    EXIT_FAILURE_OTHER = 1,  // the module could not be loaded, or host memory ran out
    EXIT_USAGE = 2,          // wrong arguments
    EXIT_UNREADABLE = 3,     // input unreadable, not Sun Raster, or not a supported image
    EXIT_TRUNCATED = 4,      // the image data ended early; the rows present were written
    EXIT_WRITE = 5,          // the output could not be written
};

constexpr std::uint32_t kSunRasterMagic = 0x59a66a95;
constexpr std::uint32_t kTypeRgb = 3;  // 24-bit pixels stored red, green, blue

const char kUsage[] =
    "usage: rasconv [options] IN OUT    convert a Sun Raster file to OUT\n"
    "       rasconv --info IN           print the header, row geometry and description\n"
    "       rasconv --trace IN [OUT]    print every host call the module makes\n"
    "\n"
    "OUT ending in .png is written as PNG; .pbm .pgm .ppm .pnm .pam as netpbm images\n"
    "(.pnm and .pam in the image's own kind); - writes PNM to standard output.\n"
    "\n"
    "options:\n"
    "  --filter PATH    the filter module to load (default: the one beside rasconv\n"
    "                   or in ../lib/razaz_izu/)\n"
    "  --stop-every N   stop the module after every N scan lines and resume it, with the\n"
    "                   reading state saved and restored in between\n"
    "  --null           decode and discard (no OUT)\n"
    "  --help           this text\n"
    "\n"
    "exit status: 0 done; 1 module not loadable or out of memory; 2 usage error;\n"
    "3 input unreadable, not Sun Raster or unsupported; 4 input truncated (the rows present\n"
    "were written); 5 output not writable.\n";

// ---- Tracing -------------------------------------------------------------------------------
FILE* gTrace = nullptr;  // where --trace prints host calls; null when not tracing

// Arguments are evaluated even when tracing is off, so they should stay cheap and free of side
// effects. Each call prints one whole line, and the format must match its arguments as for printf.
template <typename... Args>
void trace(const char* format, Args... args) {
    if (gTrace != nullptr) {
        std::fprintf(gTrace, format, args...);
        std::fputc('\n', gTrace);
    }
}

}  // namespace

// ---- Memory services: the host's own, over the C heap -------------------------------------
extern "C" {
SYSHandle SYSNativeAlloc(std::uint32_t size) {
    // malloc(0) may return null, which a caller could not tell from lack of memory, so an empty
    // request takes one byte. The handle is the block's address itself.
    void* p = std::malloc(size == 0 ? 1 : size);
    trace("SYSNativeAlloc %" PRIu32 " -> %p", size, p);
    return reinterpret_cast<SYSHandle>(p);
}
// Blocks do not move, so locking merely turns the handle back into its pointer. No count is kept,
// and unlocking has nothing to undo.
void* SYSNativeLock(SYSHandle h) {
    trace("SYSNativeLock %p", reinterpret_cast<void*>(h));
    return reinterpret_cast<void*>(h);
}
std::int32_t SYSNativeUnlock(SYSHandle h) {
    trace("SYSNativeUnlock %p", reinterpret_cast<void*>(h));
    return 0;
}
std::int32_t SYSNativeFree(SYSHandle h) {
    trace("SYSNativeFree %p", reinterpret_cast<void*>(h));
    std::free(reinterpret_cast<void*>(h));
    return 0;
}
}

namespace {

// ---- The stream: a file ----------------------------------------------------------------
// The file is seen through a window mapped into memory, moved along as reading goes on, so each
// of the module's 128-byte reads is one copy from the page cache and the pages already read are
// given back: memory stays the same whatever the file's size.
struct FileStream {
    HostStream ops;  // first: the module holds this record's address
    int fd;
    std::uint64_t size;
    static constexpr std::uint64_t kWindow = 4u << 20;  // a multiple of the page size
    const std::uint8_t* window = nullptr;
    std::uint64_t windowStart = 0, windowBytes = 0;
    std::uint64_t next = 0;  // the stream's position

    ~FileStream() { unmap(); }
    void unmap() {
        if (window != nullptr) ::munmap(const_cast<std::uint8_t*>(window), windowBytes);
        window = nullptr;
        windowBytes = 0;
    }
    // Maps the window holding `position`; false when it lies at or past the end of the file.
    bool map_at(std::uint64_t position) {
        // The old window goes first, so at most one is mapped at a time. After a failure window
        // stays null, which makes the next read try again instead of using a stale address.
        unmap();
        if (position >= size) return false;
        // Rounds down to a whole window, because mmap takes only page-aligned offsets: position
        // 5000000 falls in the window that starts at 4194304.
        windowStart = position / kWindow * kWindow;
        // The last window is cut at the end of the file; touching a mapped page wholly beyond it
        // would raise SIGBUS.
        windowBytes = std::min(kWindow, size - windowStart);
        void* p = ::mmap(nullptr, windowBytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                         static_cast<off_t>(windowStart));
        if (p == MAP_FAILED) {
            windowBytes = 0;
            return false;
        }
        window = static_cast<const std::uint8_t*>(p);
        return true;
    }
    std::size_t read(std::uint8_t* to, std::size_t count) {
        std::size_t done = 0;
        // One request can straddle two windows: 128 bytes from position 4194240 come as 64 from
        // the first and 64 from the second. At the end of the file, or when mapping fails, the
        // count returned is simply short.
        while (done < count && next < size) {
            // Both edges are tested because a seek may have moved the position either way since
            // the last read.
            if (window == nullptr || next < windowStart || next >= windowStart + windowBytes) {
                if (!map_at(next)) break;
            }
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(count - done, windowStart + windowBytes - next));
            std::memcpy(to + done, window + (next - windowStart), n);
            next += n;
            done += n;
        }
        return done;
    }
    // Accepts any position, also one past the end, where a read then returns 0 bytes. The mapping
    // is left alone, so going back within the same window costs no new mmap.
    void move_to(std::uint64_t position) { next = position; }
    std::uint64_t position() const { return next; }
};

// Valid because ops is the first member and so shares the record's address; a field placed before
// it would break every stream routine.
FileStream& file_of(HostStream* s) { return *reinterpret_cast<FileStream*>(s); }

std::int32_t file_read(HostStream* s, void* buffer, std::uint32_t count, std::uint32_t* got) {
    *got = static_cast<std::uint32_t>(file_of(s).read(static_cast<std::uint8_t*>(buffer), count));
    trace("Read %" PRIu32 " -> %" PRIu32, count, *got);
    return 0;
}
std::int32_t file_seek(HostStream* s, std::int32_t mode, std::uint32_t position) {
    trace("Seek %d %" PRIu32, mode, position);
    file_of(s).move_to(position);
    return 0;
}
std::int32_t file_tell(HostStream* s, std::uint32_t* position) {
    const std::uint64_t p = file_of(s).position();
    // The position is kept in 64 bits but reported in 32. From 0xFFFFFFFF on, the call fails and
    // leaves *position untouched rather than return a wrapped value.
    if (p > 0xFFFFFFFEu) {
        trace("Tell -> failed");
        return -1;
    }
    *position = static_cast<std::uint32_t>(p);
    trace("Tell -> %" PRIu32, *position);
    return 0;
}

// ---- The module, as a host finds it -------------------------------------------------------
struct Module {
    void* handle = nullptr;
    // Points into the loaded module, so it must not be used after dlclose.
    const RasOverlay* overlay = nullptr;
    RasEntry table[40] = {};

    // The caller names the entry's exact function type. Nothing checks it, and a call through a
    // wrong type is undefined behaviour.
    template <typename Fn>
    Fn get(int slot) const {
        return reinterpret_cast<Fn>(table[slot]);
    }
    ~Module() {
        if (handle != nullptr) dlclose(handle);
    }
};

std::string default_module_path() {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    // Without a readable link the bare name is returned, which dlopen looks up on the library
    // search path.
    if (n <= 0) return "librazaz_izu.so";
    // readlink adds no terminator; its count alone says where the path ends.
    self.resize(static_cast<std::size_t>(n));
    // Keeps the final slash, so /opt/bin/rasconv gives /opt/bin/ and a file name can be appended
    // directly.
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    const std::string beside = folder + "librazaz_izu.so";
#ifdef RASCONV_PLUGIN_DIR
    // Installed, the module lies in the plug-in folder, reached from rasconv's own folder.
    if (access(beside.c_str(), F_OK) != 0) return folder + RASCONV_PLUGIN_DIR "/librazaz_izu.so";
#endif
    return beside;
}

bool load_module(const std::string& path, Module& m, std::string& error) {
    // RTLD_NOW resolves the module's functions here, so a missing one is reported as a load error
    // instead of stopping a conversion midway. The handle is stored before the other checks so
    // that Module's destructor closes it if they fail.
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        error = dlerror();
        return false;
    }
    auto getRtns =
        reinterpret_cast<void (*)(RasEntry*, std::uint16_t)>(dlsym(m.handle, "VwGetRtns"));
    m.overlay = static_cast<const RasOverlay*>(dlsym(m.handle, "RasOverlayId"));
    if (getRtns == nullptr || m.overlay == nullptr) {
        error = path + " is not a filter module";
        return false;
    }
    getRtns(m.table, 30);
    return true;
}

// ---- Options ------------------------------------------------------------------------------
struct Options {
    std::string in, out, filter;
    bool info = false, traceCalls = false, null = false;
    long stopEvery = 0;
};

// Fills o with complete settings: on success either out is set or null is true, and filter holds a
// path. An option that lacks its value falls through to the unknown-option case, while a lone "-"
// counts as a file name.
bool parse(int argc, char** argv, Options& o, std::string& error) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(EXIT_OK);
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--trace") {
            o.traceCalls = true;
        } else if (a == "--null") {
            o.null = true;
        } else if (a == "--filter" && i + 1 < argc) {
            o.filter = argv[++i];
        } else if (a == "--stop-every" && i + 1 < argc) {
            char* end = nullptr;
            o.stopEvery = std::strtol(argv[++i], &end, 10);
            // Trailing characters, as in 10x, leave end short of the terminator. An empty argument
            // passes that test but yields 0, which the lower bound rejects.
            if (*end != '\0' || o.stopEvery < 1) {
                error = "--stop-every needs a whole number of at least 1";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            files.push_back(a);
        }
    }
    // Info, null and trace runs can do without OUT; a plain conversion needs both names.
    const std::size_t outputs = (o.info || o.null || o.traceCalls) ? 0 : 1;
    if (files.size() < 1 + outputs || files.size() > 2 || (o.info && files.size() != 1)) {
        error = "expected IN and OUT";
        return false;
    }
    o.in = files[0];
    if (files.size() == 2) o.out = files[1];
    // A trace without OUT becomes a discarding run, so run needs to test just the one flag.
    if (o.out.empty()) o.null = true;
    if (o.filter.empty()) o.filter = default_module_path();
    return true;
}

// ---- One conversion: the host's output routines --------------------------------------------
enum class Source { Mono, Indexed, Grey, Bgr, RgbBytes };

// Everything the output routines share during one file. The module hands its address back as the
// first user pointer, so it must stay in place until the module has been released.
struct Conversion {
    explicit Conversion(const Options& o) : options(o) {}
    const Options& options;
    RasProc* proc = nullptr;
    BitmapDescription description{};
    bool described = false, finished = false;
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::unique_ptr<ImageWriter> writer;
    Source source = Source::Grey;
    PixelKind target = PixelKind::Grey;
    std::uint32_t width = 0, height = 0, depth = 0;
    // Also counts rows beyond the height and rows that were not written, which lets run detect a
    // file that is too short or too long.
    std::uint64_t rows = 0;  // scan lines delivered
    long sinceStop = 0;
    bool writeFailed = false;
    // One output row, sized once the target kind is known and reused for each line.
    std::vector<std::uint8_t> pixels;
    int shownPercent = -1;
    bool progressBar = false;

    void convert(const std::uint8_t* line);
    void show_progress();
};

// The cast is right only because run registers the address of a Conversion as the first user
// pointer.
Conversion& conv(void* user1) { return *static_cast<Conversion*>(user1); }

std::int32_t on_progress(std::int32_t code, std::int32_t, void* u1, void*) {
    Conversion& c = conv(u1);
    std::int32_t answer = code;
    if (code == SOPROG_FINISHED) c.finished = true;
    if (code == SOPROG_SCANLINE) {
        c.show_progress();
        // With --stop-every 100, the 100th, 200th and later hundredth scan-line reports are
        // answered with a stop. That ends the current read call, and the loop in run starts the
        // next one.
        if (c.options.stopEvery > 0 && ++c.sinceStop == c.options.stopEvery) {
            c.sinceStop = 0;
            answer = SOPROG_STOP;
        }
    }
    trace("SOProgress %d -> %d", code, answer);
    return answer;
}
void on_section_kind(std::int32_t a, std::int32_t b, std::int32_t k, void*, void*) {
    trace("SOSectionKind %d %d %d", a, b, k);
}
void on_describe(const BitmapDescription* d, void* u1, void*) {
    Conversion& c = conv(u1);
    // Copied whole, so the module's record need not outlive this call.
    c.description = *d;
    c.described = true;
    trace("SODescribeBitmap length %u flags 0x%02x width %u height %u depth %u", d->length,
          d->flags, d->width, d->height, d->depth);
}
void on_palette_begin(void*, void*) { trace("SOPaletteBegin"); }
void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void*) {
    // The order of arrival is the colour index. Each component keeps its low 8 bits, while the
    // trace shows the values as received.
    conv(u1).palette.push_back(
        {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    trace("SOPaletteEntry %d %d %d", r, g, b);
}
void on_palette_end(void*, void*) { trace("SOPaletteEnd"); }
void on_scan_line(const std::uint8_t* line, void* u1, void*) {
    Conversion& c = conv(u1);
    if (gTrace != nullptr) {
        // The dump is limited to 32 bytes a row; longer rows are marked with dots.
        const std::size_t n = c.proc->rowBytes, shown = n < 32 ? n : 32;
        std::string hex;
        char b[3];
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(b, sizeof b, "%02x", line[i]);
            hex += b;
        }
        trace("SOScanLine row %" PRIu64 " (%zu bytes) %s%s", c.rows, n, hex.c_str(),
              shown < n ? "..." : "");
    }
    // --null measures the module alone: rows are taken and dropped unconverted.
    if (c.rows < c.height && c.writer != nullptr && !c.writeFailed && !c.options.null) {
        c.convert(line);
        // A failed write is remembered and stops further conversion, but the module still runs to
        // its end and run reports the failure afterwards.
        if (!c.writer->write_row(c.pixels.data())) c.writeFailed = true;
    }
    // Counted outside the test above, so the row count is right without a writer and after a
    // failed write too.
    ++c.rows;
}

void Conversion::show_progress() {
    if (!progressBar || height == 0) return;
    // Rows are capped at the height because a file may hold more. 150 of 300 rows give 50 percent
    // and 20 of the 40 marks; the product is formed in 64 bits.
    const int percent = static_cast<int>(std::min<std::uint64_t>(rows, height) * 100 / height);
    // Redraws only when the number changes, so a tall image does not flood the terminal.
    if (percent == shownPercent) return;
    shownPercent = percent;
    char bar[41];
    std::memset(bar, ' ', 40);
    std::memset(bar, '#', static_cast<std::size_t>(percent * 40 / 100));
    bar[40] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
}

// Pixels are packed from the high bit down, and depths 1, 2, 4 and 8 never cross a byte. Pixel 5
// at depth 2 starts at bit 10: byte 1, shifted right by 4, masked with 3.
std::uint8_t bits_at(const std::uint8_t* line, std::uint32_t x, std::uint32_t depth) {
    const std::uint64_t bit = std::uint64_t{x} * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
    return static_cast<std::uint8_t>(line[bit / 8] >> shift & ((1u << depth) - 1));
}

// One delivered stored row into pixels of the output's kind; the row pad is dropped. Each
// source and target pair has its own loop, so the common ones stay simple enough to vectorise.
void Conversion::convert(const std::uint8_t* line) {
    std::uint8_t* out = pixels.data();
    const bool rgb = target == PixelKind::Rgb;
    switch (source) {
        case Source::Mono:
            // Bits are copied as stored, eight pixels a byte. The unused low bits of the last byte
            // are cleared so that padding does not reach the output: width 13 takes 2 bytes, and
            // the mask 0xF8 keeps 5 pixels.
            if (target == PixelKind::Bilevel) {
                const std::size_t n = (width + 7) / 8;
                std::memcpy(out, line, n);
                if (width % 8 != 0)
                    out[n - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
                return;
            }
            for (std::uint32_t x = 0; x < width; ++x) {
                // A set bit is black and a clear one white.
                const std::uint8_t v = bits_at(line, x, 1) ? 0 : 255;
                if (rgb) {
                    out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = v;
                } else {
                    out[x] = v;
                }
            }
            return;
        // Writes three bytes a pixel without looking at target, because choose_target gives an
        // indexed image no kind but Rgb.
        case Source::Indexed: {
            // Indexes past the palette read as black.
            std::array<std::array<std::uint8_t, 3>, 256> lut{};
            // Larger palettes are cut at 256 entries. As an index is at most 255, the lookup below
            // needs no bounds check.
            std::copy(palette.begin(), palette.begin() + std::min<std::size_t>(palette.size(), 256),
                      lut.begin());
            for (std::uint32_t x = 0; x < width; ++x) {
                const auto& c = lut[depth == 8 ? line[x] : bits_at(line, x, depth)];
                out[x * 3] = c[0], out[x * 3 + 1] = c[1], out[x * 3 + 2] = c[2];
            }
            return;
        }
        case Source::Grey:
            if (!rgb) {
                std::memcpy(out, line, width);
                return;
            }
            for (std::uint32_t x = 0; x < width; ++x)
                out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = line[x];
            return;
        case Source::Bgr:
            for (std::uint32_t x = 0; x < width; ++x) {
                out[x * 3] = line[x * 3 + 2];
                out[x * 3 + 1] = line[x * 3 + 1];
                out[x * 3 + 2] = line[x * 3];
            }
            return;
        case Source::RgbBytes: std::memcpy(out, line, std::size_t{width} * 3); return;
    }
}

// How the stored rows become pixels, by the Sun Raster conventions; false: not supported.
bool choose_source(Conversion& c, std::string& error) {
    const RasHeader& h = c.proc->header;
    c.width = h.width;
    c.height = h.height;
    c.depth = h.depth;
    // The palette must be complete by now, since its presence decides the meaning of the bits:
    // 8-bit pixels are indexes with one and grey levels without. Depths 2 and 4 without a palette
    // match no branch and are refused.
    if (c.depth == 1 && c.palette.empty()) {
        c.source = Source::Mono;
    } else if (c.depth <= 8 && (c.depth == 1 || c.depth == 2 || c.depth == 4 || c.depth == 8) &&
               !c.palette.empty()) {
        c.source = Source::Indexed;
    } else if (c.depth == 8) {
        c.source = Source::Grey;
    } else if (c.depth == 24) {
        // A colour map on a 24-bit image is ignored: the pixels are the colours.
        c.source = h.type == kTypeRgb ? Source::RgbBytes : Source::Bgr;
    } else {
        error = "unsupported depth " + std::to_string(c.depth);
        return false;
    }
    // The module's rows are 16-bit lengths; a row longer than that cannot be pixels here.
    const std::uint64_t stored = (std::uint64_t{c.width} * c.depth + 15) / 16 * 2;
    // Rows are padded to 16 bits: 3 pixels at depth 24 take 9 bytes, stored as 10. Requiring the
    // module's own length to agree means convert cannot read past a delivered row.
    if (c.width == 0 || c.height == 0 || stored != c.proc->rowBytes) {
        error = "image size " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                " at depth " + std::to_string(c.depth) + " is not supported";
        return false;
    }
    return true;
}

bool choose_target(Conversion& c, FileKind kind, std::string& error) {
    // The kind follows from how pixels are stored, not from their colours: an indexed image counts
    // as colour even if its palette is all grey, and is refused as PGM.
    const PixelKind natural = c.source == Source::Mono   ? PixelKind::Bilevel
                              : c.source == Source::Grey ? PixelKind::Grey
                                                         : PixelKind::Rgb;
    switch (kind) {
        case FileKind::Pbm:
            if (natural != PixelKind::Bilevel) {
                error = "a PBM holds only 1-bit images without a colour map; use .pnm or .ppm";
                return false;
            }
            break;
        case FileKind::Pgm:
            if (natural == PixelKind::Rgb) {
                error = "the image has colour; use .ppm, .pnm or .png";
                return false;
            }
            c.target = PixelKind::Grey;
            return true;
        case FileKind::Ppm: c.target = PixelKind::Rgb; return true;
        // The remaining kinds take the image in its natural form.
        default: break;
    }
    c.target = natural;
    return true;
}

// Hands the status back so that callers can print and return in one statement; their destructors
// then still run, which exit would skip.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "rasconv: %s\n", message.c_str());
    return status;
}

void print_info(const Conversion& c) {
    // Prints the header as the module read it, before any check, so a file of another kind can be
    // inspected too.
    const RasHeader& h = c.proc->header;
    std::printf("magic      0x%08x%s\n", h.magic,
                h.magic == kSunRasterMagic ? "" : " (not Sun Raster)");
    std::printf("width      %u\nheight     %u\ndepth      %u\nlength     %u\n", h.width, h.height,
                h.depth, h.length);
    std::printf("type       %u%s\nmaptype    %u\nmaplength  %u\n", h.type,
                h.type == 2 ? " (byte-run encoded)" : "", h.maptype, h.maplength);
    std::printf("rowBytes   %u\nlineBytes  %u\n", c.proc->rowBytes, c.proc->lineBytes);
    if (c.described) {
        const BitmapDescription& d = c.description;
        std::printf("bitmap     flags 0x%02x width %u height %u depth %u\n", d.flags, d.width,
                    d.height, d.depth);
    } else {
        std::printf("bitmap     none (the section delivers nothing)\n");
    }
    std::printf("palette    %zu entries\n", c.palette.size());
}

int run(const Options& o) {
    const int in = ::open(o.in.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(EXIT_UNREADABLE, "cannot read " + o.in + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeIn{in};

    // Declared before the release guard below and so destroyed after it: the module stays loaded
    // while its closing entry points are called.
    Module m;
    std::string error;
    if (!load_module(o.filter, m, error))
        return fail(EXIT_FAILURE_OTHER, "cannot load the filter: " + error);
    if (o.traceCalls) gTrace = o.out == "-" ? stderr : stdout;  // keep PNM on stdout clean

    struct stat st;
    // The size from fstat bounds the mapped windows, and mapping needs a real file, so pipes and
    // devices are refused.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(EXIT_UNREADABLE, "cannot read " + o.in + ": not a regular file");
    FileStream stream{{nullptr, &file_read, nullptr, &file_seek, &file_tell},
                      in,
                      static_cast<std::uint64_t>(st.st_size)};
    Conversion c(o);
    // No bar while tracing, as the two would mix on a terminal, and none when standard error is
    // redirected.
    c.progressBar = !o.traceCalls && isatty(STDERR_FILENO);

    trace("VwAllocProc");
    RasProc* proc = m.get<RasProc* (*)()>(RAS_ENTRY_ALLOCPROC)();
    if (proc == nullptr) return fail(EXIT_FAILURE_OTHER, "out of memory");
    c.proc = proc;
    void* where = nullptr;
    m.get<void (*)(void*, void**, RasProc*)>(RAS_ENTRY_LOCALUP)(nullptr, &where, proc);
    // The routines are registered before the stream is opened because the section call already
    // delivers the description and palette. Each cast hides the real signature, so routine and
    // slot must be matched by hand.
    auto setSoRtn = m.get<void (*)(std::int16_t, SORoutine, RasProc*)>(RAS_ENTRY_SETSORTN);
    setSoRtn(SO_PROGRESS, reinterpret_cast<SORoutine>(&on_progress), proc);
    setSoRtn(SO_SECTIONKIND, reinterpret_cast<SORoutine>(&on_section_kind), proc);
    setSoRtn(SO_DESCRIBEBITMAP, reinterpret_cast<SORoutine>(&on_describe), proc);
    setSoRtn(SO_PALETTEBEGIN, reinterpret_cast<SORoutine>(&on_palette_begin), proc);
    setSoRtn(SO_PALETTEENTRY, reinterpret_cast<SORoutine>(&on_palette_entry), proc);
    setSoRtn(SO_PALETTEEND, reinterpret_cast<SORoutine>(&on_palette_end), proc);
    setSoRtn(SO_SCANLINE, reinterpret_cast<SORoutine>(&on_scan_line), proc);
    m.get<void (*)(void*, void*, RasProc*)>(RAS_ENTRY_SETUSER)(&c, nullptr, proc);

    // Undoes the set-up on every later return: the stream is closed if it was opened, then the
    // module's local set-up is ended, and the proc is freed last because closing still uses it.
    struct Release {
        const Module& m;
        RasProc* proc;
        HostStream* stream;
        bool opened = false;
        ~Release() {
            if (opened) {
                trace("VwStreamClose");
                m.get<void (*)(HostStream*, RasProc*)>(RAS_ENTRY_STREAMCLOSE)(stream, proc);
            }
            void* w = nullptr;
            m.get<void (*)(void*, void**)>(RAS_ENTRY_LOCALDOWN)(nullptr, &w);
            trace("VwFreeProc");
            m.get<void (*)(RasProc*)>(RAS_ENTRY_FREEPROC)(proc);
        }
    } release{m, proc, &stream.ops};

    // The id is stored as two bytes, low one first: bytes 5 and 1 give 261.
    const std::uint16_t filterId =
        static_cast<std::uint16_t>(m.overlay->filterId[0] | m.overlay->filterId[1] << 8);
    FormatInfo info{};
    trace("VwStreamOpen %u", filterId);
    if (m.get<std::int32_t (*)(HostStream*, std::int16_t, void*, FormatInfo*, RasProc*)>(
            RAS_ENTRY_STREAMOPEN)(&stream.ops, static_cast<std::int16_t>(filterId), nullptr, &info,
                                  proc) != 0)
        return fail(EXIT_FAILURE_OTHER, "the filter refused its own filter id");
    release.opened = true;

    trace("VwStreamSection");
    const std::int32_t section =
        m.get<std::int32_t (*)(HostStream*, RasProc*)>(RAS_ENTRY_STREAMSECTION)(&stream.ops, proc);
    // Leaves before the checks below, so --info also reports on files that a conversion would
    // refuse.
    if (o.info) {
        print_info(c);
        return EXIT_OK;
    }
    // Tested before the section's result, so a file of another kind is not reported as having an
    // unsupported depth.
    if (proc->header.magic != kSunRasterMagic)
        return fail(EXIT_UNREADABLE, o.in + " is not a Sun Raster file");
    if (section == RAS_RESULT_BAD_DEPTH)
        return fail(EXIT_UNREADABLE, "unsupported depth " + std::to_string(proc->header.depth));
    if (c.finished || !c.described)
        return fail(EXIT_UNREADABLE,
                    o.in + ": no image in the file (header or colour map cut short)");
    if (!choose_source(c, error)) return fail(EXIT_UNREADABLE, o.in + ": " + error);

    FileKind kind = FileKind::Null;
    // A discarding run keeps the Null kind, whatever OUT is named. The output is opened after the
    // format checks, so an image refused by them does not touch it.
    if (!o.null && !file_kind_for(o.out, kind))
        return fail(EXIT_USAGE, "cannot tell the output format from " + o.out +
                                    " (use .png, .pbm, .pgm, .ppm, .pnm, .pam or -)");
    if (!choose_target(c, kind, error)) return fail(EXIT_USAGE, error);
    // One byte a pixel is more than a bilevel row needs, as that packs eight into a byte.
    c.pixels.assign(c.target == PixelKind::Rgb ? std::size_t{c.width} * 3 : c.width, 0);
    // Must precede the first read: on_scan_line counts rows that arrive without a writer but does
    // not write them.
    c.writer = open_writer(o.out, kind, c.target, c.width, c.height, error);
    if (c.writer == nullptr) return fail(EXIT_WRITE, error);

    auto streamRead = m.get<std::int32_t (*)(HostStream*, RasProc*)>(RAS_ENTRY_STREAMREAD);
    auto getData = m.get<void (*)(void*, const RasReadState*)>(RAS_ENTRY_GETDATA);
    auto setData = m.get<void (*)(const void*, RasReadState*)>(RAS_ENTRY_SETDATA);
    while (!c.finished) {
        trace("VwStreamRead");
        streamRead(&stream.ops, proc);
        if (!c.finished) {
            // A host may keep the reading state elsewhere between calls and move its stream.
            std::uint8_t saved[32];
            getData(saved, &proc->state);
            trace("VwGetData / VwSetData");
            // Wiping the state and rewinding the stream make the next read depend on the restored
            // copy alone; a position that the module failed to save would show up as wrong rows.
            std::memset(&proc->state, 0, sizeof saved);
            setData(saved, &proc->state);
            stream.move_to(0);
        }
    }
    // Erases the bar so that messages start on an empty line.
    if (c.progressBar) std::fputs("\r\033[K", stderr);

    int status = EXIT_OK;
    if (c.rows < c.height) {
        std::fprintf(stderr,
                     "rasconv: warning: %s is truncated: %" PRIu64
                     " of %u rows; the rest are left blank\n",
                     o.in.c_str(), c.rows, c.height);
        // The buffer still holds the last converted row, which would otherwise be repeated down to
        // the full height.
        std::fill(c.pixels.begin(), c.pixels.end(), 0);
        for (std::uint64_t r = c.rows; r < c.height && !c.writeFailed; ++r)
            if (!c.writer->write_row(c.pixels.data())) c.writeFailed = true;
        status = EXIT_TRUNCATED;
    } else if (c.rows > c.height) {
        std::fprintf(stderr,
                     "rasconv: warning: %s holds %" PRIu64
                     " rows, more than its height %u; the rest are ignored\n",
                     o.in.c_str(), c.rows, c.height);
    }
    // A write failure outranks truncation in the exit status. After a failed row finish is not
    // called; otherwise its own failure counts as a write error as well.
    if (c.writeFailed || !c.writer->finish()) return fail(EXIT_WRITE, "cannot write " + o.out);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    // Wrong arguments end here, before any file is opened or the module is loaded.
    if (!parse(argc, argv, o, error)) {
        std::fprintf(stderr, "rasconv: %s\n%s", error.c_str(), kUsage);
        return EXIT_USAGE;
    }
    return run(o);
}
