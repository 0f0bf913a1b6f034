/*
 * Converts one Sun Raster file to PNG or PNM, or prints what it declares, by playing host to the
 * loaded module. The module calls back with the description, the palette and the rows; each
 * callback that keeps something finds its Job through the user pointer. A delivered row is only
 * held until the next progress call tells whether it is whole, and then it is converted and
 * written. convert_file checks the header itself, starts the section, chooses the pixel plan,
 * opens the output and then reads until the module reports the end. Missing rows are filled blank,
 * and the output is committed last.
 */
#include "tools/convert_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/colour_scan.h"
#include "tools/input.h"
#include "tools/output_file.h"
#include "tools/raster_header.h"
#include "tools/trace.h"

namespace rasconv {

namespace {

// Blank filling of rows the file does not hold stops at this many output bytes, or at what the
// file itself could hold if that is more.
constexpr std::uint64_t kBlankLimit = 256u << 20;

// Hands the status back so that a caller can report and return in one statement; cleanup is left
// to the destructors of its locals.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "rasconv: %s\n", message.c_str());
    return status;
}

// The host side of one conversion: what the output routines see and do.
struct Job {
    // Held by reference, so the options must outlive the job.
    const JobOptions& options;
    RasterHeader header;
    BitmapDescription description{};
    bool described = false, finished = false;
    std::vector<Rgb> palette;

    PixelPlan plan;
    // Not owned. Null when nothing is converted; rows are then counted but never stored, and both
    // row buffers stay empty.
    ImageWriter* writer = nullptr;
    std::vector<std::uint8_t> stored, pixels;  // the row being delivered, and as output pixels
    std::size_t storedBytes = 0;
    bool pending = false;    // a delivered row waits for its progress call
    bool partial = false;    // the last row was cut short by the end of the data
    std::uint64_t rows = 0;  // whole rows delivered (and the partial one, once seen)
    // Row progress calls since the last stop answer.
    long sinceStop = 0;
    // Once set, later rows are still counted but no longer converted, and convert_file reports the
    // failure after the reading.
    bool writeFailed = false;

    explicit Job(const JobOptions& o) : options(o) {}

    // Counts each row, even one that is not written, because the count is later compared with the
    // height. With a height of 40 and 42 whole rows delivered, 40 are written and rows ends at 42,
    // which leads to the warning about surplus rows.
    void put_row() {
        if (rows < header.height && writer != nullptr && !writeFailed) {
            convert_row(plan, stored.data(), pixels.data());
            if (!writer->write_row(pixels.data())) writeFailed = true;
        }
        ++rows;
        if (options.progress) options.progress(rows, header.height);
    }
};

// Valid only for the pointer given to setUser in convert_file; the colour scan passes its own
// object and has its own callbacks.
Job& job_of(void* user1) { return *static_cast<Job*>(user1); }

std::int32_t on_progress(std::int32_t code, std::int32_t, void* u1, void*) {
    Job& j = job_of(u1);
    std::int32_t answer = code;
    if (code == SOPROG_SCANLINE) {
        // The row just delivered is whole.
        if (j.pending) {
            j.pending = false;
            j.put_row();
        }
        // With stopEvery 3, the first two row calls return the code unchanged and the third
        // answers SOPROG_STOP and starts the count again. With 0 this host never asks for a stop.
        if (j.options.stopEvery > 0 && ++j.sinceStop == j.options.stopEvery) {
            j.sinceStop = 0;
            answer = SOPROG_STOP;
        }
    } else if (code == SOPROG_ENDOFDATA && j.pending) {
        // A row followed by the end of the data, not by its progress call, was cut short.
        j.pending = false;
        // The cut row is not counted yet; its bytes stay in stored until convert_file blanks the
        // tail and puts it out.
        j.partial = true;
    } else if (code == SOPROG_FINISHED) {
        j.finished = true;
    }
    trace("SOProgress %d -> %d", code, answer);
    return answer;
}
void on_section_kind(std::int32_t a, std::int32_t b, std::int32_t k, void*, void*) {
    trace("SOSectionKind %d %d %d", a, b, k);
}
void on_describe(const BitmapDescription* d, void* u1, void*) {
    Job& j = job_of(u1);
    // Copied, because the description is used after this callback has returned.
    j.description = *d;
    j.described = true;
    trace("SODescribeBitmap length %u flags 0x%02x width %u height %u depth %u", d->length,
          d->flags, d->width, d->height, d->depth);
}
void on_palette_begin(void*, void*) { trace("SOPaletteBegin"); }
void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void*) {
    job_of(u1).palette.push_back(
        {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    trace("SOPaletteEntry %d %d %d", r, g, b);
}
void on_palette_end(void*, void*) { trace("SOPaletteEnd"); }
void on_scan_line(const std::uint8_t* line, void* u1, void*) {
    Job& j = job_of(u1);
    // Asked first so that the hex text is built only when it will be shown.
    if (tracing()) {
        const std::size_t n = j.storedBytes, shown = std::min<std::size_t>(n, 32);
        std::string hex;
        char b[3];
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(b, sizeof b, "%02x", line[i]);
            hex += b;
        }
        trace("SOScanLine row %" PRIu64 " (%zu bytes) %s%s", j.rows, n, hex.c_str(),
              shown < n ? "..." : "");
    }
    // --null measures the module alone: rows are taken and dropped unconverted.
    if (j.writer != nullptr && j.rows < j.header.height)
        std::memcpy(j.stored.data(), line, j.storedBytes);
    // Set for rows past the height and without a writer too, otherwise put_row would not count
    // them.
    j.pending = true;
}

void print_info(const Job& j, const RasterHeader& h) {
    // Widened before multiplying, since width times depth can exceed 32 bits. A row of 33 pixels
    // of 1 bit takes (33 + 7) / 8 = 5 bytes, printed below as rowBytes 6 (rounded up to 2) and
    // lineBytes 8 (rounded up to 4).
    const std::uint64_t bytesPerRow = (std::uint64_t{h.width} * h.depth + 7) / 8;
    std::printf("magic      0x%08x\n", h.magic);
    std::printf("width      %u\nheight     %u\ndepth      %u\nlength     %u\n", h.width, h.height,
                h.depth, h.length);
    std::printf("type       %u%s\nmaptype    %u\nmaplength  %u\n", h.type,
                h.type == kTypeByteRun ? " (byte-run encoded)" : "", h.maptype, h.maplength);
    std::printf("rowBytes   %" PRIu64 "\nlineBytes  %" PRIu64 "\n", (bytesPerRow + 1) / 2 * 2,
                (bytesPerRow + 3) / 4 * 4);
    if (j.described) {
        const BitmapDescription& d = j.description;
        std::printf("bitmap     flags 0x%02x width %u height %u depth %u\n", d.flags, d.width,
                    d.height, d.depth);
    } else {
        std::printf("bitmap     none (the section delivers nothing)\n");
    }
    std::printf("palette    %zu entries\n", j.palette.size());
}

// Bytes the pixel data decodes to, read through the file without moving the module's stream.
std::uint64_t decoded_length(InputFile& in, const RasterHeader& h, std::uint64_t start) {
    DecodedLength length(h);
    std::vector<std::uint8_t> buffer(1u << 16);
    for (std::uint64_t at = start; at < in.size();) {
        const std::size_t n = in.read_at(at, buffer.data(), buffer.size());
        // A read that yields nothing before the expected end must leave the loop, as the position
        // would no longer advance.
        if (n == 0) break;
        length.feed(buffer.data(), n);
        at += n;
    }
    return length.bytes();
}

// The module's instance, released in the calling order whatever happens.
struct Instance {
    const raskit::Entries& e;
    RasProc* proc;
    HostStream* stream;
    bool opened = false;
    ~Instance() {
        if (proc == nullptr) return;
        // Only a stream that was opened is closed, and that comes before the instance is freed.
        // Returns between allocation and a successful open skip this step.
        if (opened) {
            trace("VwStreamClose");
            e.streamClose(stream, proc);
        }
        void* where = nullptr;
        e.localDown(nullptr, &where);
        trace("VwFreeProc");
        e.freeProc(proc);
    }
};

// The image's colours (at most 256), or none when it has more or cannot be read.
std::vector<Rgb> scan_colours(const raskit::Entries& e, const RasOverlay& overlay, InputFile& in,
                              const RasterHeader& h) {
    ColourScan scan(h.width, h.height, h.type == 3);
    // An instance of its own keeps the scan's reading state apart from the conversion's, whose
    // section has already started; both use the same host stream. It is declared after scan, so it
    // is released while the user pointer still points to a living object.
    Instance instance{e, e.allocProc(), in.stream()};
    if (instance.proc == nullptr) return {};
    void* where = nullptr;
    e.localUp(nullptr, &where, instance.proc);
    raskit::set_routine<SO_PROGRESS>(e, instance.proc, &ColourScan::progress);
    raskit::set_routine<SO_SCANLINE>(e, instance.proc, &ColourScan::scan_line);
    e.setUser(&scan, nullptr, instance.proc);
    const auto filterId = static_cast<std::int16_t>(overlay.filterId[0] | overlay.filterId[1] << 8);
    if (e.streamOpen(in.stream(), filterId, nullptr, nullptr, instance.proc) != RAS_RESULT_OK)
        return {};
    instance.opened = true;
    if (e.streamSection(in.stream(), instance.proc) != RAS_RESULT_OK) return {};
    // One call is enough: the scan asks for a stop only once it has seen too many colours, and
    // colours() gives none for a reading that was stopped or did not finish.
    if (scan.reading()) e.streamRead(in.stream(), instance.proc);
    return scan.colours();
}

}  // namespace

// Tests that need only the header come before the instance is allocated, and the output is opened
// only after every test of the input has passed, so a rejected file leaves the output name
// untouched. The result is kDone, kTruncated for an image with blank rows, or the status of the
// failure.
int convert_file(const raskit::LoadedModule& module, const std::string& inName,
                 const std::string& outName, const JobOptions& o) {
    const std::string name = inName == "-" ? "standard input" : inName;
    InputFile in;
    std::string error;
    if (!in.open(inName, error)) return fail(kUnreadable, "cannot read " + name + ": " + error);

    // Identify the file from its own header before the module sees it.
    std::uint8_t head[kHeaderBytes] = {};
    const std::size_t got = in.read_at(0, head, sizeof head);
    const RasterHeader h = parse_header(head);
    // Fewer than 4 bytes cannot hold the magic. A file with the right magic but a short header
    // gets the more exact message below; head starts zeroed, so parsing a short read is well
    // defined.
    if (got < 4 || h.magic != kSunRasterMagic)
        return fail(kUnreadable, name + " is not a Sun Raster file");
    if (got < kHeaderBytes)
        return fail(kUnreadable, name + ": header cut short (" + std::to_string(got) + " of " +
                                     std::to_string(kHeaderBytes) + " bytes)");
    if (!usable_header(h, error)) return fail(kUnreadable, name + ": " + error);
    if (o.stopEvery > 0 && in.size() > 0xFFFFFFFFu)
        return fail(kUnreadable, name +
                                     ": larger than 4 GiB, which the module cannot resume in "
                                     "(its positions are 32-bit); convert it without --stop-every");
    if (h.type > 3 && o.warnings && o.mode != Mode::Info)
        std::fprintf(stderr,
                     "rasconv: warning: %s has type %u, not a known Sun Raster type; its rows "
                     "are read as plain rows\n",
                     name.c_str(), h.type);

    const raskit::Entries& e = module.entries();
    Job j(o);
    j.header = h;
    // The number of bytes on_scan_line copies from each delivered line, and so also the size of
    // the stored buffer.
    j.storedBytes = static_cast<std::size_t>(stored_row_bytes(h.width, h.depth));

    trace("VwAllocProc");
    // Declared after in and j, so it is destroyed before them: closing the stream still finds the
    // file and the job alive.
    Instance instance{e, e.allocProc(), in.stream()};
    RasProc* proc = instance.proc;
    if (proc == nullptr) return fail(kModuleOrMemory, "out of memory");
    void* where = nullptr;
    e.localUp(nullptr, &where, proc);
    raskit::set_routine<SO_PROGRESS>(e, proc, &on_progress);
    raskit::set_routine<SO_SECTIONKIND>(e, proc, &on_section_kind);
    raskit::set_routine<SO_DESCRIBEBITMAP>(e, proc, &on_describe);
    raskit::set_routine<SO_PALETTEBEGIN>(e, proc, &on_palette_begin);
    raskit::set_routine<SO_PALETTEENTRY>(e, proc, &on_palette_entry);
    raskit::set_routine<SO_PALETTEEND>(e, proc, &on_palette_end);
    raskit::set_routine<SO_SCANLINE>(e, proc, &on_scan_line);
    // Must precede the section start, because the callbacks use the job pointer without testing
    // it.
    e.setUser(&j, nullptr, proc);

    // The id is stored low byte first: bytes 0x34 and 0x12 give 0x1234.
    const std::uint16_t filterId = static_cast<std::uint16_t>(module.overlay()->filterId[0] |
                                                              module.overlay()->filterId[1] << 8);
    FormatInfo info{};
    trace("VwStreamOpen %u", filterId);
    if (e.streamOpen(in.stream(), static_cast<std::int16_t>(filterId), nullptr, &info, proc) !=
        RAS_RESULT_OK)
        return fail(kModuleOrMemory, "the filter refused its own filter id");
    instance.opened = true;

    trace("VwStreamSection");
    // The description and the palette arrive through the callbacks during this call; the tests and
    // the pixel plan below depend on them.
    const std::int32_t section = e.streamSection(in.stream(), proc);
    // Info needs no rows and ends here whatever the section returned; print_info says so when no
    // bitmap was described.
    if (o.mode == Mode::Info) {
        print_info(j, h);
        return kDone;
    }
    if (section == RAS_RESULT_BAD_DEPTH)
        return fail(kUnreadable, name + ": unsupported depth " + std::to_string(h.depth));
    if (j.finished || !j.described)
        return fail(kUnreadable, name + ": no image in the file (colour map cut short)");
    // The width is compared by its low 16 bits only: a header width of 70000 matches a described
    // width of 70000 - 65536 = 4464. The rest of the conversion uses the header's width.
    if (j.description.width != (h.width & 0xFFFF) || j.description.depth != h.depth)
        return fail(kUnreadable, name + ": the module describes another image than the header");

    RasterImage image;
    image.width = h.width;
    image.height = h.height;
    image.depth = h.depth;
    image.type = h.type;
    image.map = j.palette;
    Source source;
    if (!source_of(image, source, error)) return fail(kUnreadable, name + ": " + error);
    // Has to come before plan_pixels, which takes the colours into account. An empty list means
    // too many colours or a failed scan, and does not end the conversion.
    if (o.mode == Mode::Convert && o.kind == FileKind::Png &&
        (source == Source::Bgr || source == Source::RgbBytes)) {
        trace("(a first reading for the image's colours)");
        image.colours = scan_colours(e, *module.overlay(), in, h);
        in.forget_lost_position();  // the scan's own stop does not concern the conversion
        trace("(%zu colours)", image.colours.size());
    }
    if (!plan_pixels(image, target_for(o.kind), j.plan, error))
        return fail(kUsage, name + ": " + error);

    // Rows past the data are filled blank, but only so far: a header may declare far more rows
    // than the file could ever hold.
    const std::uint64_t pixelStart = kHeaderBytes + map_bytes(h);
    // Zero when the file ends at or before the end of the colour map; the plain unsigned
    // difference would wrap to a huge size.
    const std::uint64_t pixelBytes = in.size() > pixelStart ? in.size() - pixelStart : 0;
    const std::uint64_t canHold = rows_the_data_can_hold(h, pixelBytes);
    const std::uint64_t outRow = j.plan.row_bytes() + 1;
    // The first test also keeps the subtraction from wrapping. For example, with outRow 301 and
    // canHold 10, a height of 1,000,000 needs 999,990 * 301 = 300,996,990 blank bytes, over the
    // limit of 268,435,456, and is refused; a height of 800,000 needs 240,796,990 and is filled.
    if (h.height > canHold &&
        (h.height - canHold) * outRow > std::max(kBlankLimit, canHold * outRow))
        return fail(kTruncated, name + ": the header declares " + std::to_string(h.height) +
                                    " rows, but the file holds at most " + std::to_string(canHold) +
                                    "; not filling the rest blank");

    if (o.mode == Mode::Convert && o.kind == FileKind::Png && h.height > 0x7FFFFFFFu)
        return fail(kUsage, name + ": " + std::to_string(h.height) +
                                " rows are more than a PNG can hold; write .pnm");

    OutputFile out;
    // Declared after out, so the writer is destroyed before the file whose sink it was given.
    std::unique_ptr<ImageWriter> writer;
    if (o.mode == Mode::Convert) {
        if (o.kind == FileKind::Png && !png_supported())
            return fail(kWriteFailed, "this rasconv was built without PNG support; write .pnm");
        if (!out.open(outName, in.device(), in.inode(), error))
            return fail(kWriteFailed, "cannot write " + outName + ": " + error);
        writer = o.kind == FileKind::Png ? make_png_writer(out.sink(), j.plan, h.height, o.png)
                                         : make_pnm_writer(out.sink(), o.kind, j.plan, h.height);
        j.writer = writer.get();
        // Both buffers must have their full size before the first read, since on_scan_line and
        // put_row write into them as soon as a writer is set.
        j.stored.assign(j.storedBytes, 0);
        j.pixels.assign(j.plan.row_bytes(), 0);
    }

    RasReadState* state = RasReadStateOf(proc);
    // Each pass is one read, which comes back either finished or stopped by on_progress. After a
    // stop the state is saved, wiped and restored, and the next pass goes on from there.
    while (!j.finished) {
        trace("VwStreamRead");
        e.streamRead(in.stream(), proc);
        if (j.finished) break;
        if (in.position_lost())
            return fail(kUnreadable, name +
                                         ": the module's position is past 4 GiB and unknown; "
                                         "convert it without --stop-every");
        // A host may keep the reading state elsewhere between calls and move its stream.
        std::uint8_t saved[RAS_READ_STATE_SIZE];
        e.getData(saved, state);
        trace("VwGetData / VwSetData");
        // Wiped between saving and restoring, so the reading can continue only from the saved
        // copy.
        std::memset(static_cast<void*>(state), 0, sizeof saved);
        e.setData(saved, state);
        // The stream no longer stands where the module left it, so the next read has to find its
        // place from the restored state.
        in.move_to(0);
    }

    int status = kDone;
    // Taken before the partial row is put out, which raises rows. With a height of 40, 39 whole
    // rows and a cut one, rows reaches 40 below, yet the image still counts as truncated.
    const bool cut = j.rows < h.height;  // a partial row counts as missing
    if (j.partial && j.rows < h.height) {
        // The cut row holds only what the data decodes to; the rest of it is blank.
        const std::uint64_t decoded = decoded_length(in, h, pixelStart);
        // With 100 stored bytes per row, 3 whole rows and 340 decoded bytes, whole is 300 and have
        // is 40, so bytes 40 to 99 of the cut row are cleared. The bounds keep have between 0 and
        // one row.
        const std::uint64_t whole = j.rows * j.storedBytes;
        const std::size_t have = static_cast<std::size_t>(
            std::min<std::uint64_t>(decoded > whole ? decoded - whole : 0, j.storedBytes));
        // Without a writer the buffer is empty and must not be touched.
        if (j.writer != nullptr) std::memset(j.stored.data() + have, 0, j.storedBytes - have);
        j.put_row();
    }
    if (cut) {
        if (o.warnings)
            std::fprintf(stderr,
                         "rasconv: warning: %s is truncated: %" PRIu64
                         " whole rows of %u; the rest is left blank\n",
                         name.c_str(), j.rows - (j.partial ? 1 : 0), h.height);
        // Clears what is left of the last delivered row, which would otherwise be repeated in each
        // missing one.
        std::fill(j.stored.begin(), j.stored.end(), 0);
        while (j.rows < h.height && !j.writeFailed) j.put_row();
        // The image is still finished and committed; this status only tells the caller that part
        // of it is blank.
        status = kTruncated;
    } else if (j.rows > h.height && o.warnings) {
        std::fprintf(stderr,
                     "rasconv: warning: %s holds %" PRIu64
                     " rows, more than its height %u; the rest are ignored\n",
                     name.c_str(), j.rows, h.height);
    }
    // Other modes have no writer to finish and no output to commit.
    if (o.mode != Mode::Convert) return status;
    // The order matters: the writer finishes its output before the commit, and a failed row or a
    // failed finish skips the commit. A write failure takes precedence over kTruncated.
    if (j.writeFailed || !writer->finish() || !out.commit(error))
        return fail(kWriteFailed, "cannot write " + outName + (error.empty() ? "" : ": " + error));
    return status;
}

}  // namespace rasconv
