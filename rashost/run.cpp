// rasconv's whole conversion of one file, and the image writer it picks: apart from the
// Conversion itself, so that a host with rows of its own (the desktop loader) links no writer.
#include <algorithm>
#include <memory>

#include "rashost/colour_scan.h"
#include "rashost/conversion.h"

namespace rashost {

namespace {}  // namespace

std::unique_ptr<ImageWriter> make_writer(Sink& sink, FileKind kind, const PixelPlan& plan,
                                         std::uint32_t height, const PngSettings& png) {
    return kind == FileKind::Png ? make_png_writer(sink, plan, height, png)
                                 : make_pnm_writer(sink, kind, plan, height);
}

namespace {

// What the header asks that the output cannot be made of: far more rows than the file could
// hold (they would all be blank), or more rows than a PNG can hold.
Outcome check_limits(const RasterHeader& h, const RasterInput& input, const PixelPlan& plan,
                     bool png, const std::string& name) {
    if (std::uint64_t canHold = 0;
        blank_rest_too_large(h, input.size(), plan.row_bytes() + 1, canHold))
        return failed(Failure::Cut, name + ": the header declares " + std::to_string(h.height) +
                                        " rows, but the file holds at most " +
                                        std::to_string(canHold) + "; not filling the rest blank");
    if (png && h.height > 0x7FFFFFFFu)
        return failed(Failure::Unconvertible, name + ": " + std::to_string(h.height) +
                                                  " rows are more than a PNG can hold; write .pnm");
    return {};
}

// Every row, the reading state saved, cleared and restored and the stream moved between two
// calls, as a host may.
Outcome read_all(Conversion& c, const RasterInput& input, const std::string& name) {
    while (c.read()) {
        if (input.position_lost())
            return failed(Failure::Unsupported,
                          name +
                              ": the module's position is past 4 GiB and unknown; convert it "
                              "without --stop-every");
        c.save_and_restore();
    }
    return {};
}

// A file cut or rewritten while it was read gives rows of neither version.
Outcome check_unchanged(const RasterInput& input, const PixelRows* rows, const std::string& name) {
    if (input.cut_while_read()) return failed(Failure::Changed, name + ": " + kInputCut);
    if (input.changed() || (rows != nullptr && rows->colour_missing()))
        return failed(Failure::Changed, name + ": input changed while being read");
    return {};
}

}  // namespace

Outcome run(const raskit::Entries& entries, std::int16_t filterId, RasterInput& input,
            const RunOptions& o, std::vector<std::string>& warnings) {
    const std::string& name = o.name;
    Conversion c(entries, input, filterId);
    input.set_trace(o.trace);
    c.trace = o.trace;
    if (Outcome start = c.start(name); !start.ok()) return start;
    const RasterHeader& h = c.header();
    if (o.stopEvery > 0 && input.size() > 0xFFFFFFFFu)
        return failed(Failure::Unsupported, name +
                                                ": larger than 4 GiB, which the module cannot "
                                                "resume in (its positions are 32-bit); convert "
                                                "it without --stop-every");
    if (unknown_type(h.type))
        warnings.push_back(name + " has type " + std::to_string(h.type) +
                           ", not a known Sun Raster type; its rows are read as plain rows");

    RasterImage image;
    if (Outcome checked = c.image(image); !checked.ok()) return checked;
    const bool png = o.convert && o.kind == FileKind::Png;
    if (png && o.colourScan && image.depth == 24) {
        o.trace.line("(a first reading for the image's colours)");
        image.colours = scan_colours(entries, filterId, input, name);
        input.forget_lost_position();  // the scan's own stop does not concern the conversion
        o.trace.line("(%zu colours)", image.colours.size());
    }
    PixelPlan plan;
    std::string error;
    if (!plan_pixels(image, target_for(o.kind), plan, error))
        return failed(Failure::Unconvertible, name + ": " + error);
    if (Outcome limits = check_limits(h, input, plan, png, name); !limits.ok()) return limits;

    std::unique_ptr<ImageWriter> writer;
    std::unique_ptr<PixelRows> rows;
    const auto cannot_write = [&](const std::string& why) {
        return failed(Failure::WriteFailed,
                      "cannot write " + o.outName + (why.empty() ? "" : ": " + why));
    };
    if (o.convert) {
        if (png && !png_supported())
            return failed(Failure::WriteFailed,
                          "this rasconv was built without PNG support; write .pnm");
        writer = o.open_writer(plan, h.height, error);
        if (writer == nullptr) return cannot_write(error);
        rows = std::make_unique<PixelRows>(plan, *writer);
        c.set_output(rows.get());
    }
    c.progress = o.progress;
    if (o.stopEvery > 0)
        c.stop = [every = static_cast<std::uint64_t>(o.stopEvery)](std::uint64_t lines) {
            return lines % every == 0;
        };

    if (Outcome read = read_all(c, input, name); !read.ok()) return read;
    if (Outcome read = check_unchanged(input, rows.get(), name); !read.ok()) return read;
    Outcome ending = c.end(warnings);
    if (Outcome read = check_unchanged(input, rows.get(), name); !read.ok()) return read;
    if (!o.convert) return ending;
    if (rows->write_failed() || !writer->finish())
        return cannot_write(o.write_error ? o.write_error() : "");
    return ending;
}

}  // namespace rashost
