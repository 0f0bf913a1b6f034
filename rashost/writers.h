// Image writers: rows of output pixels (see pixels.h) in, an image file out, through a Sink.
// A writer holds one row at a time (PNG: a bounded number of strips of rows), never the image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rashost/pixels.h"
#include "rashost/sink.h"

namespace rashost {

enum class FileKind { Png, Pbm, Pgm, Ppm, Pnm, Pam };

// The kind a file name's extension asks for, in any letter case; false if none.
bool file_kind_for_name(const std::string& path, FileKind& kind);
// The kind named by --format (png, pbm, pgm, ppm, pnm, pam); false if none.
bool file_kind_for_format(const std::string& name, FileKind& kind);
const char* extension_of(FileKind kind);  // "png", "pbm", ...
Target target_for(FileKind kind);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // One row of plan.row_bytes() bytes in the plan's layout; false once writing failed.
    virtual bool write_row(const std::uint8_t* row) = 0;
    // Ends the image after its last row; false on any write error.
    virtual bool finish() = 0;
};

// PNG row filters; Auto chooses the filter (and deflate strategy) for each strip of rows from its
// content.
enum class PngFilter { Auto, None, Sub, Up, Average, Paeth, Adaptive };
bool png_filter_for_name(const std::string& name, PngFilter& filter);

struct PngSettings {
    int level = 8;  // zlib level 0 to 9; 9 also tries more deflate strategies per strip
    PngFilter filter = PngFilter::Auto;
    unsigned jobs = 1;                    // compression threads; 1: all in the caller's thread
    std::size_t stripBytes = 256u << 10;  // rows are compressed in strips of about this size
                                          // (twice it at level 9)
};

// Whether this build writes PNG (it needs zlib for the target).
bool png_supported();

// `plan` must come from plan_pixels() for target_for(kind); it must outlive the writer, and so
// must `sink`. The PNG writer is null in a build without PNG support.
std::unique_ptr<ImageWriter> make_pnm_writer(Sink& sink, FileKind kind, const PixelPlan& plan,
                                             std::uint32_t height);
std::unique_ptr<ImageWriter> make_png_writer(Sink& sink, const PixelPlan& plan,
                                             std::uint32_t height, const PngSettings& settings);

}  // namespace rashost
