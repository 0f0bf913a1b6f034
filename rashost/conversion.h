// One Sun Raster file through the module into output rows, as every host in this tree drives
// it: the file identified from its own header, the instance opened and its section started,
// the rows read (stopping and resuming when the host's policy says so), each whole row handed
// on exactly as stored, a row cut short by the end of the data completed blank where the data
// lacks it, and the rows the file does not hold delivered blank. rasconv and its fuzz target
// share this code (run(), in run.cpp, is the whole conversion rasconv makes); the desktop
// loader, fed the file in pieces, drives the same steps one at a time (pixbuf/push_reader.h).
//
// A host fed the file in pieces drives the same steps one at a time: the test
// Conversion.DrivenInPiecesAsAnIncrementalHostDoes (tests/rashost_test.cpp) is the example,
// compiled and run with the suite, and pixbuf/push_reader.cpp is the whole of it. The stop
// policy is asked after every whole row; answering true ends that VwStreamRead, and the next
// read() resumes at the following row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/kit/entries.h"
#include "host/kit/instance.h"
#include "rashost/outcome.h"
#include "rashost/pixels.h"
#include "rashost/raster_header.h"
#include "rashost/raster_input.h"
#include "rashost/trace.h"
#include "rashost/writers.h"
#include "razaz_izu.h"

namespace rashost {

// Where the rows of a conversion go, in order.
class RowOutput {
public:
    virtual ~RowOutput() = default;
    // Row `y` of the image (below its height), stored_row_bytes() bytes as the module delivered
    // it, with what the data lacks blank (zero). False: no more rows (the reading stops).
    virtual bool row(const std::uint8_t* stored, std::uint32_t y) = 0;
    // Row `y`, cut short by the end of the data: what the data lacks is blank (all of it when
    // the input no longer holds the row's data to tell how much it decodes to).
    virtual bool cut_row(const std::uint8_t* stored, std::uint32_t y) { return row(stored, y); }
    // Rows y to y + count - 1, which the file does not hold: each is `blank`.
    virtual bool blank_rows(const std::uint8_t* blank, std::uint32_t y, std::uint32_t count);
};

// Rows into output pixels by a plan, each written by an image writer. A 24-bit row equal to the
// row before (common in screens) is not converted again: its pixels are the row before's.
class PixelRows : public RowOutput {
public:
    PixelRows(const PixelPlan& plan, ImageWriter& writer);
    bool row(const std::uint8_t* stored, std::uint32_t y) override;
    bool write_failed() const { return writeFailed_; }
    // A 24-bit pixel had a colour the first reading did not see: the file changed.
    bool colour_missing() const { return colourMissing_; }

private:
    const PixelPlan& plan_;
    ImageWriter& writer_;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> lastStored_;  // 24-bit: the row pixels_ holds, once there is one
    bool writeFailed_ = false, colourMissing_ = false;
};

class Conversion {
public:
    Conversion(const raskit::Entries& entries, RasterInput& input, std::int16_t filterId);
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Identifies the file from its own header (`name` is how messages call it), then makes the
    // instance, installs the routines, opens the stream and starts the section. The header,
    // description and palette are known after it whatever it answers.
    Outcome start(const std::string& name);
    const RasterHeader& header() const { return header_; }
    bool described() const { return described_; }
    const BitmapDescription& description() const { return description_; }
    const std::vector<Rgb>& palette() const { return palette_; }
    // VwStreamSection's result; the instance (null before start()).
    std::int32_t section_result() const { return section_; }
    const raskit::Instance* instance() const { return instance_.get(); }
    // The image the section delivers, checked against the header; after start().
    Outcome image(RasterImage& image) const;

    // Where the rows go; none: rows are taken and dropped unconverted (decoding alone).
    void set_output(RowOutput* output) { output_ = output; }
    // Asked after every whole row with the rows seen so far: true answers SOPROG_STOP.
    std::function<bool(std::uint64_t rows)> stop;
    // Told after every row with the rows done so far and the image's height.
    std::function<void(std::uint64_t rows, std::uint32_t height)> progress;
    // A line for every routine call and every entry called (the caller's; off by default).
    Trace trace;

    // One VwStreamRead; true while the section goes on and the output wants rows.
    bool read();
    // What a host may do between two calls: the reading state saved, cleared and restored,
    // the stream moved.
    void save_and_restore();
    // Once read() is false: the cut row completed, the rows the file lacks delivered blank.
    // kTruncated for a cut file; `warnings` collects what the user is told besides.
    Outcome end(std::vector<std::string>& warnings);

    bool finished() const { return finished_; }
    // The output refused a row: the reading stopped early.
    bool abandoned() const { return abandoned_; }
    std::uint64_t rows() const { return rows_; }

private:
    static Conversion& of(void* user1) { return *static_cast<Conversion*>(user1); }
    static std::int32_t on_progress(std::int32_t code, std::int32_t, void* u1, void*);
    static void on_section_kind(std::int32_t a, std::int32_t b, std::int32_t k, void*, void*);
    static void on_describe(const BitmapDescription* d, void* u1, void*);
    static void on_palette_begin(void* u1, void*);
    static void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void*);
    static void on_palette_end(void* u1, void*);
    static void on_scan_line(const std::uint8_t* line, void* u1, void*);
    void put_row(bool cut = false);
    std::uint64_t decoded_length();

    const raskit::Entries& entries_;
    RasterInput& input_;
    std::int16_t filterId_;
    std::string name_;
    RasterHeader header_;
    std::unique_ptr<raskit::Instance> instance_;
    BitmapDescription description_{};
    std::vector<Rgb> palette_;
    std::int32_t section_ = RAS_RESULT_OK;
    RowOutput* output_ = nullptr;
    std::vector<std::uint8_t> stored_;  // the row being delivered
    bool described_ = false, finished_ = false, abandoned_ = false;
    bool noMemory_ = false;   // the palette could not be held
    bool pending_ = false;    // a delivered row waits for its progress call
    bool partial_ = false;    // the last row was cut short by the end of the data
    std::uint64_t rows_ = 0;  // whole rows delivered (and the partial one, once seen)
    std::uint64_t scanLines_ = 0;
};

// The kind of image writer `kind` names, writing to `sink`; null in a build without PNG.
std::unique_ptr<ImageWriter> make_writer(Sink& sink, FileKind kind, const PixelPlan& plan,
                                         std::uint32_t height, const PngSettings& png);

// The whole conversion rasconv makes of one file.
struct RunOptions {
    std::string name;     // the input as messages call it
    std::string outName;  // the output as messages call it
    bool convert = true;  // false: decode and discard (--null)
    FileKind kind = FileKind::Png;
    long stopEvery = 0;      // stop the module after every N scan lines
    bool colourScan = true;  // a 24-bit image bound for PNG is first read for its colours
    Trace trace;             // the conversion's calls and the input's, when on
    std::function<void(std::uint64_t, std::uint32_t)> progress;
    // Why the writer's sink failed, for the message of a failed write (may be left empty).
    std::function<std::string()> write_error;
    // Once the image is known to convert: the writer for its rows (make_writer() over the
    // host's sink), or null with the reason.
    std::function<std::unique_ptr<ImageWriter>(const PixelPlan&, std::uint32_t height,
                                               std::string& error)>
        open_writer;
};

// Identifies the file, reads it for its colours where that can make the PNG indexed, plans the
// pixels, opens the writer, reads every row (saving, clearing and restoring the reading state
// and moving the stream between calls), fills what the file lacks blank and finishes the
// image. `warnings` collects the warnings, in order.
Outcome run(const raskit::Entries& entries, std::int16_t filterId, RasterInput& input,
            const RunOptions& options, std::vector<std::string>& warnings);

}  // namespace rashost
