/*
 * Runs one job in one of two ways once the input is open. Info mode only starts a conversion and
 * prints the header fields and what the module described, so no output is opened. The other modes
 * hand run() a set of callbacks, through which the output is opened and its write errors are
 * fetched. In Convert mode the output gets its final name only in commit(), after run() has
 * returned without a message.
 */
#include "rasconv/convert_file.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "rashost/raster_header.h"
#include "rasconv/exit_status.h"
#include "rasconv/input.h"
#include "rasconv/output_file.h"

namespace rasconv {

using namespace rashost;

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "rasconv: %s\n", message.c_str());
    return status;
}

void print_info(const Conversion& c) {
    const RasterHeader& h = c.header();
    // Widened to 64 bits before the product: a width of 268435456 at depth 32 would wrap to 0 in
    // 32 bits.
    const std::uint64_t bytesPerRow = (std::uint64_t{h.width} * h.depth + 7) / 8;
    std::printf("magic      0x%08x\n", h.magic);
    std::printf("width      %u\nheight     %u\ndepth      %u\nlength     %u\n", h.width, h.height,
                h.depth, h.length);
    std::printf("type       %u%s\nmaptype    %u\nmaplength  %u\n", h.type,
                h.type == kTypeByteRun ? " (byte-run encoded)" : "", h.maptype, h.maplength);
    // The packed row is rounded up to 2 bytes, then to 4. Width 3 at depth 24 packs into 9 bytes,
    // giving rowBytes 10 and lineBytes 12.
    std::printf("rowBytes   %" PRIu64 "\nlineBytes  %" PRIu64 "\n", (bytesPerRow + 1) / 2 * 2,
                (bytesPerRow + 3) / 4 * 4);
    if (c.described()) {
        const BitmapDescription& d = c.description();
        std::printf("bitmap     flags 0x%02x width %u height %u depth %u\n", d.flags, d.width,
                    d.height, d.depth);
    } else {
        std::printf("bitmap     none (the section delivers nothing)\n");
    }
    std::printf("palette    %zu entries\n", c.palette().size());
}

// Joins the two stored bytes low byte first: 0x34, 0x12 gives 0x1234.
std::int16_t filter_id_of(const raskit::LoadedModule& module) {
    return static_cast<std::int16_t>(module.overlay()->filterId[0] | module.overlay()->filterId[1]
                                                                         << 8);
}

}  // namespace

int convert_file(const raskit::LoadedModule& module, const std::string& inName,
                 const std::string& outName, const JobOptions& o) {
    const std::string name = inName == "-" ? "standard input" : inName;
    const std::string outShown = outName == "-" ? "standard output" : outName;
    InputFile file;
    std::string error;
    if (!file.open(inName, error)) return fail(kUnreadable, "cannot read " + name + ": " + error);

    if (o.mode == Mode::Info) {
        Conversion c(module.entries(), file, filter_id_of(module));
        file.set_trace(o.trace);
        c.trace = o.trace;
        const Outcome start = c.start(name);
        if (!start.ok()) return fail(exit_status(start.failure), start.message);
        print_info(c);
        return kDone;
    }

    // Declared ahead of the callbacks that hold it by reference. On an early return its destructor
    // removes a temporary file not yet committed.
    OutputFile out;
    RunOptions run_options;
    run_options.name = name;
    run_options.outName = outShown;
    run_options.write_error = [&out] { return out.write_error(); };
    run_options.convert = o.mode == Mode::Convert;
    run_options.kind = o.kind;
    run_options.stopEvery = o.stopEvery;
    run_options.trace = o.trace;
    run_options.progress = o.progress;
    run_options.open_writer = [&](const PixelPlan& plan, std::uint32_t height,
                                  std::string& why) -> std::unique_ptr<ImageWriter> {
        // The input's device and inode go along so that an output naming the same file is refused
        // before anything is written over it.
        if (!out.open(outName, file.device(), file.inode(), why)) return nullptr;
        return make_writer(out.sink(), o.kind, plan, height, o.png);
    };
    std::vector<std::string> warnings;
    const Outcome outcome =
        run(module.entries(), filter_id_of(module), file, run_options, warnings);
    if (o.warnings)
        for (const std::string& w : warnings)
            std::fprintf(stderr, "rasconv: warning: %s\n", w.c_str());
    // Only an outcome with a message stops here, uncommitted. A failure without one still commits
    // the output, and its status is returned at the end.
    if (!outcome.message.empty()) return fail(exit_status(outcome.failure), outcome.message);
    if (o.mode == Mode::Convert && !out.commit(error))
        return fail(kWriteFailed, "cannot write " + outShown + ": " +
                                      (error.empty() ? out.write_error() : error));
    return exit_status(outcome.failure);
}

}  // namespace rasconv
