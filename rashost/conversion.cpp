/*
 * Drives one decoding instance from the file's header to the last output row. start() checks the
 * header, sizes the row buffer and installs static routines that find their object through the
 * user pointer; read() then lets the module call them. A scan line is only copied into stored_ and
 * marked pending: the progress call after it hands the row to the output, while an end-of-data
 * call marks it partial instead. Once read() answers false, end() uses rows_, stored_ and partial_
 * as the routines left them to complete the cut row and blank the missing ones.
 */
#include "rashost/conversion.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace rashost {

namespace {}  // namespace

// ---- Row outputs ---------------------------------------------------------------------------

bool RowOutput::blank_rows(const std::uint8_t* blank, std::uint32_t y, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (!row(blank, y + i)) return false;
    return true;
}

PixelRows::PixelRows(const PixelPlan& plan, ImageWriter& writer)
    : plan_(plan), writer_(writer), pixels_(plan.row_bytes()) {
    // Room for one stored row is taken here so that assign() in row() need not allocate: row()
    // runs inside a module callback.
    if (plan.depth == 24) lastStored_.reserve(std::size_t{plan.width} * 3);
}

bool PixelRows::row(const std::uint8_t* stored, std::uint32_t) {
    const std::size_t storedBytes = std::size_t{plan_.width} * 3;
    // The size test fails while lastStored_ is still empty, so the first row gets converted. A
    // repeated row skips conversion but is still written, from the pixels left in pixels_.
    const bool repeated = plan_.depth == 24 && lastStored_.size() == storedBytes &&
                          std::memcmp(stored, lastStored_.data(), storedBytes) == 0;
    if (!repeated && !convert_row(plan_, stored, pixels_.data())) {
        colourMissing_ = true;
        return false;
    }
    // Recorded only after a successful conversion, so lastStored_ keeps matching what pixels_
    // holds.
    if (plan_.depth == 24 && !repeated) lastStored_.assign(stored, stored + storedBytes);
    if (!writer_.write_row(pixels_.data())) {
        writeFailed_ = true;
        return false;
    }
    return true;
}

// ---- The host's routines -------------------------------------------------------------------

std::int32_t Conversion::on_progress(std::int32_t code, std::int32_t, void* u1, void*) {
    Conversion& c = of(u1);
    // The code is echoed back as the answer unless a scan line's call turns it into SOPROG_STOP.
    std::int32_t answer = code;
    if (code == SOPROG_SCANLINE) {
        // The row just delivered is whole.
        if (c.pending_) {
            c.pending_ = false;
            c.put_row();
        }
        ++c.scanLines_;
        // put_row() may just have set abandoned_; it is tested first, so the stop policy is not
        // asked once the output has refused a row.
        if (c.abandoned_ || (c.stop && c.stop(c.scanLines_))) answer = SOPROG_STOP;
    } else if (code == SOPROG_ENDOFDATA && c.pending_) {
        // A row followed by the end of the data, not by its progress call, was cut short.
        c.pending_ = false;
        c.partial_ = true;
    } else if (code == SOPROG_FINISHED) {
        c.finished_ = true;
    }
    if (c.trace.on()) c.trace.line("SOProgress %d -> %d", code, answer);
    return answer;
}

void Conversion::on_section_kind(std::int32_t a, std::int32_t b, std::int32_t k, void* u1, void*) {
    of(u1).trace.line("SOSectionKind %d %d %d", a, b, k);
}

void Conversion::on_describe(const BitmapDescription* d, void* u1, void*) {
    Conversion& c = of(u1);
    // Copied whole, so nothing here depends on how long the module keeps its description.
    c.description_ = *d;
    c.described_ = true;
    c.trace.line("SODescribeBitmap length %u flags 0x%02x width %u height %u depth %u", d->length,
                 d->flags, d->width, d->height, d->depth);
}

void Conversion::on_palette_begin(void* u1, void*) { of(u1).trace.line("SOPaletteBegin"); }

void Conversion::on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void*) {
    Conversion& c = of(u1);
    try {
        c.palette_.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                              static_cast<std::uint8_t>(b)});
    } catch (const std::bad_alloc&) {
        // Nothing is thrown through the module: the image is refused once the section is over.
        c.noMemory_ = true;
    }
    c.trace.line("SOPaletteEntry %d %d %d", r, g, b);
}

void Conversion::on_palette_end(void* u1, void*) { of(u1).trace.line("SOPaletteEnd"); }

void Conversion::on_scan_line(const std::uint8_t* line, void* u1, void*) {
    Conversion& c = of(u1);
    // The routine is given no length: n is the row size start() worked out from the header, and
    // the module's line must hold at least that many bytes.
    const std::size_t n = c.stored_.size();
    if (c.trace.on()) {
        const std::size_t shown = std::min<std::size_t>(n, 32);
        std::string hex;
        char b[3];
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(b, sizeof b, "%02x", line[i]);
            hex += b;
        }
        c.trace.line("SOScanLine row %" PRIu64 " (%zu bytes) %s%s", c.rows_, n, hex.c_str(),
                     shown < n ? "..." : "");
    }
    // Without an output the rows are taken and dropped unconverted: decoding alone is measured.
    if (c.output_ != nullptr && c.rows_ < c.header_.height) std::memcpy(c.stored_.data(), line, n);
    // Whether the row is whole is not known yet; the next progress code decides. rows_ does not
    // count it until then, so it still serves as this row's index.
    c.pending_ = true;
}

void Conversion::put_row(bool cut) {
    // Rows past the header's height are counted, not written.
    if (rows_ < header_.height && output_ != nullptr && !abandoned_) {
        const auto y = static_cast<std::uint32_t>(rows_);
        if (!(cut ? output_->cut_row(stored_.data(), y) : output_->row(stored_.data(), y)))
            abandoned_ = true;
    }
    // Counted even when the output is absent or has refused, because end() compares this count
    // with the height to tell whether the file was cut.
    ++rows_;
    if (progress) progress(rows_, header_.height);
}

// ---- The calling order ---------------------------------------------------------------------

Conversion::Conversion(const raskit::Entries& entries, RasterInput& input, std::int16_t filterId)
    : entries_(entries), input_(input), filterId_(filterId) {}

Conversion::~Conversion() {
    // instance_ is still null when start() turned the file down by its header. The instance itself
    // is destroyed after this body, as a member, so the stream is closed first.
    if (instance_ == nullptr || !instance_->made()) return;
    if (instance_->opened()) trace.line("VwStreamClose");
    instance_->close();
    trace.line("VwFreeProc");
}

Outcome Conversion::start(const std::string& name) {
    name_ = name;
    // Identify the file from its own header before the module sees it.
    std::uint8_t head[kHeaderBytes] = {};
    const std::size_t got = input_.read_at(0, head, sizeof head);
    header_ = read_header(head, got);
    // A three-byte file is reported as not Sun Raster, since it cannot hold the magic number; a
    // ten-byte one with the right magic is reported as cut short.
    if (got < 4 || header_.magic != kSunRasterMagic)
        return failed(Failure::Unreadable, name + " is not a Sun Raster file");
    if (got < kHeaderBytes)
        return failed(Failure::Unreadable, name + ": header cut short (" + std::to_string(got) +
                                               " of " + std::to_string(kHeaderBytes) + " bytes)");
    std::string error;
    if (const Failure unusable = usable_header(header_, error); unusable != Failure::None)
        return failed(unusable, name + ": " + error);
    // Sized only after usable_header() has accepted the dimensions. This length then governs the
    // copying, tracing and blanking of rows.
    stored_.assign(static_cast<std::size_t>(stored_row_bytes(header_.width, header_.depth)), 0);

    trace.line("VwAllocProc");
    instance_ = std::make_unique<raskit::Instance>(entries_, input_.stream());
    raskit::Instance& in = *instance_;
    if (!in.made()) return failed(Failure::NoMemory, "out of memory");
    in.set_routine<SO_PROGRESS>(&on_progress);
    in.set_routine<SO_SECTIONKIND>(&on_section_kind);
    in.set_routine<SO_DESCRIBEBITMAP>(&on_describe);
    in.set_routine<SO_PALETTEBEGIN>(&on_palette_begin);
    in.set_routine<SO_PALETTEENTRY>(&on_palette_entry);
    in.set_routine<SO_PALETTEEND>(&on_palette_end);
    in.set_routine<SO_SCANLINE>(&on_scan_line);
    // of() casts this pointer back in the routines, so the object must stay at its address while
    // the instance lives; copying is deleted. It is set before open() so that calls made from
    // there on find it.
    in.set_user(this);

    FormatInfo info{};
    trace.line("VwStreamOpen %u", static_cast<std::uint16_t>(filterId_));
    if (in.open(filterId_, &info) != RAS_RESULT_OK)
        return failed(Failure::ModuleMissing, "the filter refused its own filter id");
    trace.line("VwStreamSection");
    // A refusal by the section is not judged here: start() still succeeds, and image() turns the
    // stored result into a failure.
    section_ = in.section();
    return {};
}

Outcome Conversion::image(RasterImage& image) const {
    const RasterHeader& h = header_;
    if (section_ == RAS_RESULT_BAD_DEPTH)
        return failed(Failure::Unsupported,
                      name_ + ": unsupported depth " + std::to_string(h.depth));
    if (noMemory_) return failed(Failure::NoMemory, "out of memory");
    if (finished_ || !described_)
        return failed(Failure::Unreadable, name_ + ": no image in the file (colour map cut short)");
    // Only the low 16 bits of the header's width are compared: a width of 70000 matches a
    // described width of 4464.
    if (description_.width != (h.width & 0xFFFF) || description_.depth != h.depth)
        return failed(Failure::Unreadable,
                      name_ + ": the module describes another image than the header");
    image = image_of(h, palette_);
    Source source;
    std::string error;
    // Called for its verdict alone; the source it finds is dropped.
    if (!source_of(image, source, error)) return failed(Failure::Unsupported, name_ + ": " + error);
    return {};
}

bool Conversion::read() {
    if (finished_ || abandoned_) return false;
    trace.line("VwStreamRead");
    instance_->read();
    // A stop asked for by the policy sets neither flag, so the answer stays true and the caller
    // reads again.
    return !finished_ && !abandoned_;
}

void Conversion::save_and_restore() {
    // A host may keep the reading state elsewhere between calls and move its stream.
    RasReadState* state = instance_->state();
    std::uint8_t saved[RAS_READ_STATE_SIZE];
    entries_.getData(saved, state);
    trace.line("VwGetData / VwSetData");
    // From here the copy in saved is the only one, so getData must run before the clearing and
    // setData after it.
    std::memset(static_cast<void*>(state), 0, sizeof saved);
    entries_.setData(saved, state);
    input_.move_to(0);
}

// Bytes the pixel data decodes to, read through the file without moving the module's stream;
// an input that no longer holds the data's start (it keeps only what is still to be read)
// counted them as they went by.
std::uint64_t Conversion::decoded_length() {
    DecodedLength length(header_);
    const std::uint64_t pixelStart = kHeaderBytes + map_bytes(header_);
    if (input_.kept_from() > pixelStart) return input_.decoded_pixel_bytes();
    std::vector<std::uint8_t> buffer(1u << 16);
    for (std::uint64_t at = pixelStart; at < input_.size();) {
        const std::size_t n = input_.read_at(at, buffer.data(), buffer.size());
        // A read of nothing ends the loop even below size(), which would otherwise never advance.
        if (n == 0) break;
        length.feed(buffer.data(), n);
        at += n;
    }
    return length.bytes();
}

Outcome Conversion::end(std::vector<std::string>& warnings) {
    // An output that refused rows ends without a failure here; the caller learns of it from
    // abandoned().
    if (abandoned_) return {};
    const RasterHeader& h = header_;
    const std::size_t rowBytes = stored_.size();
    const bool cut = rows_ < h.height;  // a partial row counts as missing
    if (partial_ && cut) {
        // The cut row holds only what the data decodes to; the rest of it is blank.
        if (output_ != nullptr) {
            // With rows of 100 bytes, 3 whole rows and 340 bytes decoded, whole is 300 and have is
            // 40, so the last 60 bytes are zeroed.
            const std::uint64_t decoded = decoded_length(), whole = rows_ * rowBytes;
            const std::size_t have = static_cast<std::size_t>(
                std::min<std::uint64_t>(decoded > whole ? decoded - whole : 0, rowBytes));
            std::memset(stored_.data() + have, 0, rowBytes - have);
        }
        put_row(true);
    }
    if (!cut) {
        if (rows_ > h.height)
            warnings.push_back(name_ + " holds " + std::to_string(rows_) +
                               " rows, more than its height " + std::to_string(h.height) +
                               "; the rest are ignored");
        return {};
    }
    // put_row(true) has counted the partial row, hence the subtraction. With height 10 and 9 whole
    // rows plus a partial one, rows_ is now 10, the warning says 9 and no blank rows follow.
    warnings.push_back(name_ + " is truncated: " + std::to_string(rows_ - (partial_ ? 1 : 0)) +
                       " whole rows of " + std::to_string(h.height) + "; the rest is left blank");
    if (rows_ < h.height) {
        // stored_ may still hold the last row's data, and it now serves as the blank row.
        std::fill(stored_.begin(), stored_.end(), 0);
        const auto from = static_cast<std::uint32_t>(rows_);
        if (output_ != nullptr && !abandoned_ &&
            !output_->blank_rows(stored_.data(), from, h.height - from))
            abandoned_ = true;
        rows_ = h.height;
        if (progress) progress(rows_, h.height);
    }
    return failed(Failure::Cut, "");
}

}  // namespace rashost
