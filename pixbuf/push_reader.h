// A Sun Raster file pushed in pieces, read by the module, which pulls.
//
// The module reads a section to its end in one call and takes a Read of 0 bytes for the end of
// the data, so it may only be called when what it will read has arrived. The reader therefore
// starts the section once the header and the whole colour map are here, and calls VwStreamRead
// only when the next row's input is certainly here: a stored row for plain rows; for byte-run
// rows the most one row can take, every byte an escaped 80 00 and a run at its end. After each
// row it answers SOPROG_STOP unless the next one is certain too, so every piece gives all the
// rows it completes. At the end of the input the module runs to its own end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/kit/entries.h"
#include "pixbuf/input_window.h"
#include "rashost/conversion.h"
#include "rashost/pixels.h"
#include "rashost/raster_header.h"

namespace raspixbuf {

// Why a file cannot be read: the host library's failure kinds.
using rashost::Failure;

// Where the rows go: the caller's image, one RGB row of width x 3 bytes per line.
class RowSink {
public:
    // The image is known: width and height from the header. False, with the failure and its
    // message, when the caller cannot hold it.
    virtual bool prepare(std::uint32_t width, std::uint32_t height, Failure& failure,
                         std::string& message) = 0;
    virtual std::uint8_t* row(std::uint32_t y) = 0;
    // Rows [first, first + count) are complete.
    virtual void rows_done(std::uint32_t first, std::uint32_t count) = 0;

protected:
    ~RowSink() = default;
};

class PushReader {
public:
    PushReader(const raskit::Entries& entries, std::int16_t filterId, RowSink& sink);
    ~PushReader();
    PushReader(const PushReader&) = delete;
    PushReader& operator=(const PushReader&) = delete;

    // The next piece of the file. False once the file is known to be unreadable.
    bool feed(const std::uint8_t* data, std::size_t size);
    // The end of the file. False unless every row of the image was delivered.
    bool finish();

    Failure failure() const { return failure_; }
    const std::string& message() const { return message_; }
    std::uint32_t rows() const { return rows_; }
    // Input kept between pieces; the most one row can take.
    std::size_t kept_input() const { return input_.kept(); }
    std::uint64_t row_input() const { return rowInput_; }

private:
    enum class Phase { Header, Rows, Done, Failed };

    // The rows into the caller's image: whole rows converted, the cut row black, the rows the
    // file lacks left black and never reported done.
    class Rows final : public rashost::RowOutput {
    public:
        Rows(const rashost::PixelPlan& plan, RowSink& sink) : plan_(plan), sink_(sink) {}
        bool row(const std::uint8_t* stored, std::uint32_t y) override;
        bool cut_row(const std::uint8_t* stored, std::uint32_t y) override;
        bool blank_rows(const std::uint8_t*, std::uint32_t, std::uint32_t) override { return true; }

    private:
        const rashost::PixelPlan& plan_;
        RowSink& sink_;
    };

    void step();
    bool check_header();
    void start_section();
    void read_rows();
    bool next_row_here() const;
    bool fail(Failure failure, std::string message);

    const raskit::Entries& e_;
    const std::int16_t filterId_;
    RowSink& sink_;
    InputWindow input_;
    std::unique_ptr<rashost::Conversion> conversion_;  // once the header and colour map are in

    Phase phase_ = Phase::Header;
    Failure failure_ = Failure::None;
    std::string message_;
    rashost::RasterHeader header_;
    rashost::PixelPlan plan_;
    Rows output_{plan_, sink_};
    std::uint64_t rowInput_ = 0;  // the most input one row can take
    bool headerChecked_ = false;
    std::uint32_t rows_ = 0;  // whole rows delivered
};

}  // namespace raspixbuf
