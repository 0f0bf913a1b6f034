#include "pixbuf/push_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace raspixbuf {

namespace {

// How the reader's messages name the file.
constexpr char kName[] = "Sun Raster image";
constexpr char kNoMemory[] = "Not enough memory to read the Sun Raster image";

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

PushReader::PushReader(const raskit::Entries& entries, std::int16_t filterId, RowSink& sink)
    : e_(entries), filterId_(filterId), sink_(sink) {}

PushReader::~PushReader() = default;

bool PushReader::fail(Failure failure, std::string message) {
    phase_ = Phase::Failed;
    failure_ = failure;
    message_ = std::move(message);
    return false;
}

bool PushReader::feed(const std::uint8_t* data, std::size_t size) {
    if (phase_ == Phase::Failed) return false;
    if (phase_ == Phase::Done) return true;  // bytes past the image are not read
    try {
        input_.attach(data, size);
        step();
        input_.keep_rest();
    } catch (const std::bad_alloc&) {
        return fail(Failure::NoMemory, kNoMemory);
    }
    return phase_ != Phase::Failed;
}

bool PushReader::finish() {
    if (phase_ == Phase::Failed) return false;
    if (phase_ == Phase::Done) return true;
    try {
        input_.set_final();
        if (phase_ == Phase::Header) {
            return fail(Failure::Unreadable, input_.end() < rashost::kHeaderBytes
                                                 ? "Sun Raster header cut short"
                                                 : "Sun Raster colour map cut short");
        }
        read_rows();
    } catch (const std::bad_alloc&) {
        return fail(Failure::NoMemory, kNoMemory);
    }
    return phase_ == Phase::Done;
}

// Header phase: the header is checked once it is here; the section starts once the colour map
// is here too, since the module reads both in one call.
void PushReader::step() {
    if (phase_ == Phase::Header) {
        if (!headerChecked_ && !check_header()) return;
        if (input_.end() < rashost::kHeaderBytes + rashost::map_bytes(header_)) return;
        start_section();
    }
    if (phase_ == Phase::Rows) read_rows();
}

// True once the header is here and describes an image that is read; it fails the reading when
// the header shows it cannot be.
bool PushReader::check_header() {
    std::uint8_t head[rashost::kHeaderBytes];
    if (input_.end() < 4) return false;
    input_.copy_out(0, head, 4);
    const std::uint32_t magic = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                std::uint32_t{head[2]} << 8 | head[3];
    if (magic != rashost::kSunRasterMagic)
        return fail(Failure::Unreadable, "Not a Sun Raster image (wrong magic number)");
    if (input_.end() < rashost::kHeaderBytes) return false;
    input_.copy_out(0, head, sizeof head);
    header_ = rashost::parse_header(head);
    const rashost::RasterHeader& h = header_;
    std::string error;
    const Failure unusable = rashost::usable_header(h, error);
    if (unusable == Failure::Unreadable) return fail(unusable, "Sun Raster " + error);
    // Whether there is a colour map settles whether the image is read; its entries come with
    // the section.
    rashost::RasterImage shape;
    shape.depth = h.depth;
    shape.type = h.type;
    if (rashost::map_bytes(h) > 0) shape.map.resize(1);
    rashost::Source source;
    if (!rashost::source_of(shape, source, error))
        return fail(Failure::Unsupported, "Sun Raster image: " + error);
    if (unusable != Failure::None) return fail(unusable, "Sun Raster image: " + error);
    if (h.width > INT_MAX || h.height > INT_MAX)
        return fail(Failure::NoMemory, "A " + size_text(h.width, h.height) +
                                           " Sun Raster image is larger than an image can be");
    headerChecked_ = true;
    return true;
}

void PushReader::start_section() {
    conversion_ = std::make_unique<rashost::Conversion>(e_, input_, filterId_);
    rashost::Conversion& c = *conversion_;
    if (const rashost::Outcome started = c.start(kName); !started.ok()) {
        fail(started.failure, started.failure == Failure::NoMemory ? kNoMemory
                              : started.failure == Failure::ModuleMissing
                                  ? "The Sun Raster module refused its own filter id"
                                  : started.message);
        return;
    }

    const rashost::RasterHeader& h = header_;
    rashost::RasterImage image;
    const rashost::Outcome known = c.image(image);
    if (c.section_result() == RAS_RESULT_BAD_DEPTH) {
        fail(Failure::Unsupported,
             "Sun Raster images of depth " + std::to_string(h.depth) + " are not supported");
        return;
    }
    if (known.failure == Failure::NoMemory) {
        fail(Failure::NoMemory, kNoMemory);
        return;
    }
    // With the header and colour map here, the module finds no image only when the map's
    // length gives it no whole entry to read.
    if (!known.ok()) {
        fail(known.failure, known.failure == Failure::Unreadable
                                ? "Sun Raster colour map unreadable: no image in the file"
                                : known.message);
        return;
    }
    std::string error;
    if (!rashost::plan_pixels(image, rashost::Target::Colour, plan_, error)) {
        fail(Failure::Unconvertible, "Sun Raster image: " + error);
        return;
    }
    const std::uint64_t stored = rashost::stored_row_bytes(h.width, h.depth);
    rowInput_ = h.type == rashost::kTypeByteRun ? 2 * stored + 3 : stored;

    Failure failure = Failure::None;
    if (!sink_.prepare(h.width, h.height, failure, error)) {
        fail(failure, error);
        return;
    }
    c.set_output(&output_);
    // Every row the input holds is read in one VwStreamRead; it stops before a row whose input
    // may not be here yet, and after the last row of the image.
    c.stop = [this](std::uint64_t) {
        return conversion_->rows() >= header_.height || (!input_.final() && !next_row_here());
    };
    phase_ = Phase::Rows;
}

// The module's input buffer and the bytes from the stream's position on hold the next row.
bool PushReader::next_row_here() const {
    const std::int32_t buffered = conversion_->instance()->state()->bufCount;
    return static_cast<std::uint64_t>(std::max(buffered, 0)) + input_.ahead() >= rowInput_;
}

void PushReader::read_rows() {
    rashost::Conversion& c = *conversion_;
    while (phase_ == Phase::Rows && (input_.final() || next_row_here())) {
        const std::uint32_t first = rows_;
        c.read();
        rows_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.rows(), header_.height));
        if (rows_ > first) sink_.rows_done(first, rows_ - first);
        if (rows_ >= header_.height) {
            phase_ = Phase::Done;
        } else if (c.finished()) {
            // Only the whole rows stand: the cut row and the rest stay black.
            std::vector<std::string> warnings;
            c.end(warnings);
            fail(Failure::Cut, "Sun Raster image cut short: " + std::to_string(rows_) + " of " +
                                   std::to_string(header_.height) + " rows");
        }
    }
}

bool PushReader::Rows::row(const std::uint8_t* stored, std::uint32_t y) {
    rashost::convert_row(plan_, stored, sink_.row(y));
    return true;
}

bool PushReader::Rows::cut_row(const std::uint8_t*, std::uint32_t y) {
    std::memset(sink_.row(y), 0, plan_.row_bytes());
    return true;
}

}  // namespace raspixbuf
