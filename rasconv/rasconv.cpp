// rasconv: the reference host. It loads the filter module with dlopen, takes every entry point
// through VwGetRtns into the kit's typed entry table, and converts Sun Raster files to PNG or
// netpbm images, one or many, with its own memory services, stream and output routines.
//
// This file holds the command line and the driving of a batch; convert_file.cpp drives the
// module through one file.
#include <dlfcn.h>
#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rashost/trace.h"
#include "host/kit/entries.h"
#include "host/kit/services.h"
#include "rasconv/convert_file.h"
#include "rasconv/exit_status.h"
#include "rasconv/output_file.h"

#ifndef RASCONV_VERSION
// Applies only when the build does not define the macro. A definition from the build must be a
// string literal, since print_version passes it to a %s.
#define RASCONV_VERSION "1.0"
#endif

using namespace rasconv;
using namespace rashost;

// ---- Memory services: the kit's, over the C heap, linked in and exported to the module ------
namespace {
// --trace shows every memory call the module makes.
void trace_memory(void* context, const char* service, std::uint32_t size, void* address) {
    // The context is the Trace that main hands to observe_heap along with this function, so it
    // must be of that type and outlive the calls.
    const Trace& trace = *static_cast<const Trace*>(context);
    // Only the allocation service is printed with a size and its resulting address; for the others
    // the address alone is shown.
    if (std::strcmp(service, "SYSNativeAlloc") == 0) {
        trace.line("%s %" PRIu32 " -> %p", service, size, address);
    } else {
        trace.line("%s %p", service, address);
    }
}

// usage_error prints this straight after its own message line, so every usage error ends with the
// same short reminder on standard error.
const char kHint[] = "usage: rasconv [options] IN OUT | IN... -o DIR   (rasconv --help for more)\n";

// Printed to standard output by -h, with status 0. The option names, number ranges and exit
// statuses are repeated here by hand, so a change in parse() or in the statuses needs the same
// change in this text.
const char kHelp[] =
    "usage: rasconv [options] IN OUT       convert a Sun Raster file to OUT\n"
    "       rasconv [options] IN... -o DIR  convert each IN to DIR/NAME.png (or --format)\n"
    "       rasconv [options] IN... DIR     the same, DIR being an existing directory\n"
    "       rasconv --info IN               print the header, row geometry and description\n"
    "       rasconv --trace IN [OUT]        print every host call the module makes\n"
    "\n"
    "IN may be - (standard input). OUT's extension chooses the format, in any letter case:\n"
    ".png, or the netpbm .pbm .pgm .ppm .pnm .pam (.pnm, .pam and .png keep the image's own\n"
    "kind; .ppm is always colour). OUT - writes to standard output: PNM, or --format's kind.\n"
    "\n"
    "options:\n"
    "  -o, --output-dir DIR  write each output into DIR, named after its input\n"
    "  -f, --format KIND     png, pbm, pgm, ppm, pnm or pam, whatever OUT's extension\n"
    "  -l, --level N         PNG compression level, 0 (none) to 9 (smallest); default 8\n"
    "      --best            the smallest PNG: level 9, every strip tried more ways\n"
    "      --png-filter F    PNG row filter: auto (default: chosen for each strip of rows from\n"
    "                        its content), none, sub, up, average, paeth, adaptive\n"
    "  -j, --jobs N          PNG compression threads (default: every core)\n"
    "  -q, --quiet           no progress display and no warnings\n"
    "      --no-progress     no progress display\n"
    "      --filter PATH     the filter module to load (default: the one beside rasconv or in\n"
    "                        ../lib/razaz_izu/)\n"
    "      --stop-every N    stop the module after every N scan lines and resume it, with the\n"
    "                        reading state saved and restored in between\n"
    "      --null            decode and discard (no OUT)\n"
    "      --info, --trace   as above\n"
    "  -V, --version         rasconv's version and the module's build date, time and marker\n"
    "  -h, --help            this text\n"
    "\n"
    "exit status: 0 done; 1 module not loadable or out of memory; 2 usage error;\n"
    "3 input unreadable, not Sun Raster or unsupported; 4 input truncated (the rows present\n"
    "were written), or cut while read (nothing written); 5 output not writable. With many\n"
    "files, the highest of them.\n";

// What parse() gathers for main. An empty outDir means no -o, an empty module means the default
// path is filled in later, and a stopEvery of 0 means the option was not given, since the command
// line accepts only 1 and up. formatGiven tells an explicit --format png from the default, which
// main may replace.
struct Options {
    std::vector<std::string> files;
    std::string outDir, module;
    bool info = false, traceCalls = false, null = false, version = false;
    bool quiet = false, noProgress = false;
    bool formatGiven = false;
    FileKind format = FileKind::Png;
    PngSettings png;
    long stopEvery = 0;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "rasconv: %s\n%s", message.c_str(), kHint);
    return kUsage;
}

// Accepts the text only if strtol consumes all of it and the result lies within low to high, both
// included: with 0 to 9, "7" passes while "7x" and "10" fail. errno is cleared first because
// strtol reports overflow only through it. The value is overwritten even when the answer is false.
bool whole_number(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    // The first test is needed because strtol turns an empty text into 0 with end at the
    // terminator, which would otherwise pass as a valid level 0.
    return *text != '\0' && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// Counts the processors this process may run on, not those installed: bound to 2 of 16, it gives
// 2. If the mask cannot be read, the library's count is used, raised to 1 because that count may
// be 0 when unknown.
unsigned machine_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Parses the command line; returns -1 to go on, or the exit status to end with.
int parse(int argc, char** argv, Options& o) {
    // The long-only options start at 256, above any character code, so their values cannot collide
    // with the short option letters in the switch below.
    enum { kInfo = 256, kTrace, kNull, kModule, kStopEvery, kNoProgress, kPngFilter, kBest };
    static const option kLong[] = {{"output-dir", required_argument, nullptr, 'o'},
                                   {"format", required_argument, nullptr, 'f'},
                                   {"level", required_argument, nullptr, 'l'},
                                   {"jobs", required_argument, nullptr, 'j'},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"info", no_argument, nullptr, kInfo},
                                   {"trace", no_argument, nullptr, kTrace},
                                   {"null", no_argument, nullptr, kNull},
                                   {"filter", required_argument, nullptr, kModule},
                                   {"stop-every", required_argument, nullptr, kStopEvery},
                                   {"no-progress", no_argument, nullptr, kNoProgress},
                                   {"png-filter", required_argument, nullptr, kPngFilter},
                                   {"best", no_argument, nullptr, kBest},
                                   {nullptr, 0, nullptr, 0}};
    // Set before the loop so that -j, if present, replaces it.
    o.png.jobs = machine_cores();
    // Silences getopt's own messages; the ':' and default cases below word them instead.
    opterr = 0;
    long n = 0;
    for (;;) {
        // The leading colon in the option string makes a missing value come back as ':' rather
        // than '?', which is what separates the two error cases.
        const int c = getopt_long(argc, argv, ":o:f:l:j:qVh", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'o':
                o.outDir = optarg;
                if (o.outDir.empty()) return usage_error("-o needs a directory name");
                if (o.outDir == "-") return usage_error("-o needs a directory, not -");
                break;
            case 'f':
                // This writes straight into o.format, so with several -f options the last one
                // counts.
                if (!file_kind_for_format(optarg, o.format))
                    return usage_error(std::string("unknown format ") + optarg +
                                       " (png, pbm, pgm, ppm, pnm, pam)");
                o.formatGiven = true;
                break;
            case 'l':
                if (!whole_number(optarg, 0, 9, n))
                    return usage_error("--level needs a whole number from 0 to 9");
                o.png.level = static_cast<int>(n);
                break;
            // Shares its field with -l, so whichever comes later wins: --best -l 3 ends at level
            // 3.
            case kBest: o.png.level = 9; break;
            case 'j':
                if (!whole_number(optarg, 1, 1024, n))
                    return usage_error("--jobs needs a whole number from 1 to 1024");
                o.png.jobs = static_cast<unsigned>(n);
                break;
            case 'q': o.quiet = true; break;
            case 'V': o.version = true; break;
            // Ends parsing at once, so anything after -h is not examined, while an error before it
            // is still reported.
            case 'h': std::fputs(kHelp, stdout); return kDone;
            case kInfo: o.info = true; break;
            case kTrace: o.traceCalls = true; break;
            case kNull: o.null = true; break;
            case kModule: o.module = optarg; break;
            case kStopEvery:
                // The upper limit, 2147483647, keeps the count within a signed 32-bit number.
                if (!whole_number(optarg, 1, 0x7FFFFFFF, o.stopEvery))
                    return usage_error("--stop-every needs a whole number of at least 1");
                break;
            case kNoProgress: o.noProgress = true; break;
            case kPngFilter:
                if (!png_filter_for_name(optarg, o.png.filter))
                    return usage_error(std::string("unknown PNG filter ") + optarg +
                                       " (auto, none, sub, up, average, paeth, adaptive)");
                break;
            case ':':
                return usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
            default: {
                // For an unknown short option optopt holds the letter, which may sit inside a
                // group such as -qx, so the whole word would not name it. For an unknown long
                // option optopt is 0 and the word just passed is quoted.
                const std::string bad = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                    : std::string(argv[optind - 1]);
                return usage_error("unknown option " + bad);
            }
        }
    }
    // getopt_long moves operands behind the options as it goes, so options may also follow file
    // names. A lone "-" counts as an operand.
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    return -1;
}

// Builds the path from where the running executable lies, not from the current folder:
// /opt/x/rasconv leads to /opt/x/librazaz_izu.so.
std::string default_module_path() {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    // Without the executable's path a bare name is returned; having no slash, it is looked up by
    // dlopen in the system's library search path.
    if (n <= 0) return "librazaz_izu.so";
    // readlink writes no terminator and returns the length, so the string is cut to exactly that
    // many bytes.
    self.resize(static_cast<std::size_t>(n));
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    const std::string beside = folder + "librazaz_izu.so";
#ifdef RASCONV_PLUGIN_DIR
    // Installed, the module lies in the plug-in folder, reached from rasconv's own folder.
    if (access(beside.c_str(), F_OK) != 0) return folder + RASCONV_PLUGIN_DIR "/librazaz_izu.so";
#endif
    return beside;
}

// Follows symbolic links, so a link to a directory counts. A path that cannot be examined, such as
// a missing one, gives false.
bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// DIR/NAME.EXT for input IN: its file name with the extension replaced.
std::string output_in_dir(const std::string& dir, const std::string& in, FileKind kind) {
    // With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string base = in == "-" ? "stdin" : in.substr(in.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    // Only the last extension goes, and a leading dot is no extension: scans/a.b.ras becomes a.b,
    // while .ras stays .ras before the new extension is added.
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    // dir must not be empty, or back() is undefined; parse() refuses an empty -o, and main
    // otherwise passes a directory that exists.
    return dir + (dir.back() == '/' ? "" : "/") + base + "." + extension_of(kind);
}

// Needs no input file. rasconv's own version is printed even when the module did not load; only
// then is the status an error.
int print_version(const raskit::LoadedModule& module, bool loaded, const std::string& path) {
    std::printf("rasconv %s\n", RASCONV_VERSION);
    if (!loaded) {
        std::printf("module: %s: not loadable (%s)\n", path.c_str(), module.error().c_str());
        return kModuleOrMemory;
    }
    // Zeroed, so an answer that is not filled in prints as empty text.
    char date[RAS_INFO_ANSWER_MAX] = {}, time[RAS_INFO_ANSWER_MAX] = {};
    module.entries().getInfo(date, RAS_INFO_BUILD_DATE);
    module.entries().getInfo(time, RAS_INFO_BUILD_TIME);
    // dlsym gives the address of the module's variable, itself a pointer to text, hence the double
    // pointer. A missing symbol or null text yields an empty marker, and otherwise the first
    // character is skipped.
    const auto* version = static_cast<const char* const*>(dlsym(module.handle(), "version"));
    const char* marker = version != nullptr && *version != nullptr ? *version + 1 : "";
    std::printf("module: %s, built %s %s, version marker %s\n", path.c_str(), date, time, marker);
    return kDone;
}

// The progress display: files done and rows of the current one, on a terminal only.
struct Progress {
    bool on = false;
    std::size_t file = 0, files = 0;
    std::string name;
    int shown = -1;
    // Redraws only when the whole percentage changes, so frequent calls cost little. A height of 0
    // is turned away before the division.
    void show(std::uint64_t rows, std::uint32_t height) {
        if (!on || height == 0) return;
        // Rows are capped at the height, so the result stays within 100, and the product is formed
        // in 64 bits: 50 rows of 200 give 25, which fills 8 of the 32 bar cells.
        const int percent = static_cast<int>(std::min<std::uint64_t>(rows, height) * 100 / height);
        if (percent == shown) return;
        shown = percent;
        char bar[33];
        std::memset(bar, ' ', 32);
        std::memset(bar, '#', static_cast<std::size_t>(percent * 32 / 100));
        bar[32] = '\0';
        // Returns to the start of the line and erases it before drawing. The name is cut to 30
        // bytes to keep the display short, as the erase covers a single terminal line.
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %.30s [%s] %3d%%", file, files, name.c_str(), bar,
                     percent);
    }
    void clear() {
        if (on) std::fputs("\r\033[K", stderr);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Must come before the module is loaded or any file is opened, or one of them could receive
    // descriptor 0, 1 or 2.
    if (!open_standard_descriptors()) return kModuleOrMemory;
    Options o;
    if (const int end = parse(argc, argv, o); end >= 0) return end;
    if (o.module.empty()) o.module = default_module_path();

    raskit::LoadedModule module;
    // The result is kept rather than acted on here: --version reports it, and usage errors found
    // below are reported ahead of a load failure.
    const bool loaded = module.load(o.module);
    if (o.version) return print_version(module, loaded, o.module);

    // What to make of the file names.
    std::vector<std::pair<std::string, std::string>> jobs;  // input, output
    const bool decodeOnly = o.info || o.null;
    if (o.files.empty()) return usage_error("no input file");
    // The last name is taken as a directory only for a plain conversion of two or more names. With
    // --trace, --info or --null it is not, so tracing into a directory needs -o.
    if (!o.outDir.empty() || (!decodeOnly && !o.traceCalls && o.files.size() >= 2 &&
                              o.files.back() != "-" && is_directory(o.files.back()))) {
        // Reached only with an explicit -o, because the other half of the condition above excludes
        // these modes.
        if (decodeOnly) return usage_error("-o is for converting, not with --info or --null");
        std::string dir = o.outDir;
        if (dir.empty()) {
            dir = o.files.back();
            o.files.pop_back();
        }
        // Creates just the last folder of the path. EEXIST here means something other than a
        // directory has the name, so it is reported as "not a directory".
        if (!is_directory(dir) && ::mkdir(dir.c_str(), 0777) != 0) {
            const int why = errno == EEXIST ? ENOTDIR : errno;
            std::fprintf(stderr, "rasconv: cannot use %s as the output directory: %s\n",
                         dir.c_str(), std::strerror(why));
            return kWriteFailed;
        }
        // Only the default gives way when PNG is unavailable; a format asked for by name is left
        // as it is.
        if (!o.formatGiven && !png_supported()) o.format = FileKind::Pnm;
        for (const std::string& in : o.files)
            jobs.emplace_back(in, output_in_dir(dir, in, o.format));
    } else if (decodeOnly) {
        if (o.files.size() != 1)
            return usage_error(o.info ? "--info takes one file" : "--null takes one file");
        for (const std::string& in : o.files) jobs.emplace_back(in, "");
    } else if (o.traceCalls && o.files.size() == 1) {
        // The empty output name is the mark that the loop below turns into decoding without
        // writing.
        jobs.emplace_back(o.files[0], "");
    } else {
        if (o.files.size() != 2) return usage_error("expected IN and OUT (or IN... -o DIR)");
        const std::string& out = o.files[1];
        if (out.empty()) return usage_error("the output name is empty");
        // An explicit format overrides the extension. Standard output has no extension to go by,
        // so it falls back to PNM.
        if (!o.formatGiven) {
            if (out == "-") {
                o.format = FileKind::Pnm;
            } else if (!file_kind_for_name(out, o.format)) {
                return usage_error("cannot tell the output format from " + out +
                                   " (use .png, .pbm, .pgm, .ppm, .pnm, .pam, or --format)");
            }
        }
        jobs.emplace_back(o.files[0], out);
    }
    // The first job would use up the stream and leave nothing for a second.
    if (std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return j.first == "-"; }) > 1)
        return usage_error("standard input can be read once");
    // Run on the finished list, since inputs from different folders can meet in one name: a/x.ras
    // and b/x.ras both become DIR/x.png.
    if (!decodeOnly) {
        if (const std::string clash = find_output_clash(jobs); !clash.empty())
            return usage_error(clash);
    }

    if (!loaded) {
        std::fprintf(stderr, "rasconv: cannot load the filter: %s\n", module.error().c_str());
        return kModuleOrMemory;
    }
    Trace trace;
    if (o.traceCalls) {
        const bool toStdout =
            std::any_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.second == "-"; });
        trace = Trace(toStdout ? stderr : stdout);  // keep an image on standard output clean
        raskit::observe_heap(&trace_memory, &trace);
    }
    remove_pending_output_on_signals();

    Progress progress;
    // Trace lines and a line that keeps redrawing itself would garble each other, so tracing turns
    // the display off.
    progress.on = !o.quiet && !o.noProgress && !o.traceCalls && isatty(STDERR_FILENO);
    progress.files = jobs.size();
    JobOptions job;
    // --info wins when --null is given too.
    job.mode = o.info ? Mode::Info : o.null ? Mode::Null : Mode::Convert;
    job.kind = o.format;
    job.png = o.png;
    job.stopEvery = o.stopEvery;
    job.warnings = !o.quiet;
    job.trace = trace;
    // Captures the display by reference, so progress must outlive job and its copies; it is
    // declared first for that.
    job.progress = [&progress](std::uint64_t rows, std::uint32_t height) {
        progress.show(rows, height);
    };

    // A failed file does not stop the batch. Statuses 0, 4 and 3 end as 4.
    int worst = kDone;
    for (const auto& [in, out] : jobs) {
        ++progress.file;
        progress.name = in.substr(in.rfind('/') + 1);
        // Forgets the last file's percentage, so that the new file's first one is drawn even if
        // equal.
        progress.shown = -1;
        // A copy for each file, so a mode changed for one does not carry over to the next.
        JobOptions thisJob = job;
        if (job.mode == Mode::Convert && out.empty()) thisJob.mode = Mode::Null;  // --trace IN
        const int status = convert_file(module, in, out, thisJob);
        progress.clear();
        worst = std::max(worst, status);
    }
    return worst;
}
