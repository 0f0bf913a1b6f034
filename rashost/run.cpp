// rasconv's whole conversion of one file, and the image writer it picks: apart from the
// Conversion itself, so that a host with rows of its own (the desktop loader) links no writer.
#include <algorithm>
#include <memory>

#include "rashost/colour_scan.h"
#include "rashost/conversion.h"
#include "rashost/trace.h"

namespace rashost {

namespace {

// Blank filling of rows the file does not hold stops at this many output bytes, or at what the
// file itself could hold if that is more.
constexpr std::uint64_t kBlankLimit = 256u << 20;

Outcome failed(int status, std::string message) { return {status, std::move(message)}; }

}  // namespace

std::unique_ptr<ImageWriter> make_writer(Sink& sink, FileKind kind, const PixelPlan& plan,
                                         std::uint32_t height, const PngSettings& png) {
    return kind == FileKind::Png ? make_png_writer(sink, plan, height, png)
                                 : make_pnm_writer(sink, kind, plan, height);
}

Outcome run(const raskit::Entries& entries, std::int16_t filterId, RasterInput& input,
            const RunOptions& o, std::vector<std::string>& warnings) {
    const std::string& name = o.name;
    Conversion c(entries, input, filterId);
    c.traced = o.traced;
    if (Outcome start = c.start(name); !start.ok()) return start;
    const RasterHeader& h = c.header();
    if (o.stopEvery > 0 && input.size() > 0xFFFFFFFFu)
        return failed(kUnreadable, name +
                                       ": larger than 4 GiB, which the module cannot resume in "
                                       "(its positions are 32-bit); convert it without "
                                       "--stop-every");
    if (unknown_type(h.type))
        warnings.push_back(name + " has type " + std::to_string(h.type) +
                           ", not a known Sun Raster type; its rows are read as plain rows");

    RasterImage image;
    if (Outcome checked = c.image(image); !checked.ok()) return checked;
    const bool png = o.convert && o.kind == FileKind::Png;
    if (png && o.colourScan && image.depth == 24) {
        if (o.traced) trace("(a first reading for the image's colours)");
        image.colours = scan_colours(entries, filterId, input, name);
        input.forget_lost_position();  // the scan's own stop does not concern the conversion
        if (o.traced) trace("(%zu colours)", image.colours.size());
    }
    PixelPlan plan;
    std::string error;
    if (!plan_pixels(image, target_for(o.kind), plan, error))
        return failed(kUsage, name + ": " + error);

    // Rows past the data are filled blank, but only so far: a header may declare far more rows
    // than the file could ever hold.
    const std::uint64_t pixelStart = kHeaderBytes + map_bytes(h);
    const std::uint64_t pixelBytes = input.size() > pixelStart ? input.size() - pixelStart : 0;
    const std::uint64_t canHold = rows_the_data_can_hold(h, pixelBytes);
    const std::uint64_t outRow = plan.row_bytes() + 1;
    if (h.height > canHold &&
        (h.height - canHold) * outRow > std::max(kBlankLimit, canHold * outRow))
        return failed(kTruncated, name + ": the header declares " + std::to_string(h.height) +
                                      " rows, but the file holds at most " +
                                      std::to_string(canHold) + "; not filling the rest blank");
    if (png && h.height > 0x7FFFFFFFu)
        return failed(kUsage, name + ": " + std::to_string(h.height) +
                                  " rows are more than a PNG can hold; write .pnm");

    std::unique_ptr<ImageWriter> writer;
    std::unique_ptr<PixelRows> rows;
    const auto cannot_write = [&](const std::string& why) {
        return failed(kWriteFailed, "cannot write " + o.outName + (why.empty() ? "" : ": " + why));
    };
    if (o.convert) {
        if (png && !png_supported())
            return failed(kWriteFailed, "this rasconv was built without PNG support; write .pnm");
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

    while (c.read()) {
        if (input.position_lost())
            return failed(kUnreadable, name +
                                           ": the module's position is past 4 GiB and unknown; "
                                           "convert it without --stop-every");
        c.save_and_restore();
    }
    // A file cut or rewritten while it was read gives rows of neither version.
    const auto changed = [&] {
        if (input.cut_while_read()) return failed(kTruncated, name + ": " + kInputCut);
        if (input.changed() || (rows != nullptr && rows->colour_missing()))
            return failed(kTruncated, name + ": input changed while being read");
        return Outcome{};
    };
    if (Outcome read = changed(); !read.ok()) return read;
    Outcome ending = c.end(warnings);
    if (Outcome read = changed(); !read.ok()) return read;
    if (!o.convert) return ending;
    if (rows->write_failed() || !writer->finish())
        return cannot_write(o.write_error ? o.write_error() : "");
    return ending;
}

}  // namespace rashost
