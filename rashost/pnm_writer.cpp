// netpbm output: PBM, PGM and PPM (P4, P5, P6) and PAM (P7), in the layout the plan chose.
#include <cstdio>
#include <vector>

#include "rashost/writers.h"

namespace rashost {

namespace {

// The constructor writes the whole text header, then each row follows as raw bytes. A failed write
// is remembered in ok_ and stops later ones.
class PnmWriter : public ImageWriter {
public:
    PnmWriter(Sink& sink, FileKind kind, const PixelPlan& plan, std::uint32_t height)
        : sink_(sink), kind_(kind), plan_(plan) {
        // The longest header is the PAM one; with ten-digit numbers it stays under 100 characters,
        // so it is not truncated and n is the exact length to write.
        char head[160];
        int n;
        if (kind_ == FileKind::Pam) {
            const char* tuple = plan.layout == Layout::Bilevel ? "BLACKANDWHITE"
                                : plan.layout == Layout::Rgb   ? "RGB"
                                                               : "GRAYSCALE";
            n = std::snprintf(head, sizeof head,
                              "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                              plan.width, height, plan.channels(),
                              plan.layout == Layout::Bilevel ? 1 : 255, tuple);
        } else {
            const char* magic = plan.layout == Layout::Bilevel ? "P4"
                                : plan.layout == Layout::Rgb   ? "P6"
                                                               : "P5";
            n = std::snprintf(head, sizeof head, "%s\n%u %u\n%s", magic, plan.width, height,
                              plan.layout == Layout::Bilevel ? "" : "255\n");
        }
        ok_ = sink_.write(head, static_cast<std::size_t>(n));
    }

    bool write_row(const std::uint8_t* row) override {
        if (kind_ == FileKind::Pam && plan_.layout == Layout::Bilevel) {
            // PAM's BLACKANDWHITE has one byte a sample, 0 = black.
            scratch_.resize(plan_.width);
            // Pixels are packed from the high bit down and a set bit is black, so each is
            // inverted. A byte 0xA0 becomes 0 1 0 1 1 1 1 1; pixel 10 is byte 1, shifted by 5.
            // Padding bits past the width are dropped.
            for (std::uint32_t x = 0; x < plan_.width; ++x)
                scratch_[x] = (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 1;
            ok_ = ok_ && sink_.write(scratch_.data(), scratch_.size());
        } else {
            // PBM itself packs eight pixels to a byte with 1 as black, so bilevel rows need no
            // change here.
            ok_ = ok_ && sink_.write(row, plan_.row_bytes());
        }
        return ok_;
    }

    bool finish() override { return ok_ && sink_.flush(); }

private:
    Sink& sink_;
    FileKind kind_;
    // Held by reference and read for every row, so the plan must outlive the writer.
    const PixelPlan& plan_;
    bool ok_ = true;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<ImageWriter> make_pnm_writer(Sink& sink, FileKind kind, const PixelPlan& plan,
                                             std::uint32_t height) {
    return std::make_unique<PnmWriter>(sink, kind, plan, height);
}

}  // namespace rashost
