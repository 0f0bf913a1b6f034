#include "tools/colour_scan.h"

namespace rasconv {

std::int32_t ColourScan::progress(std::int32_t code, std::int32_t, void* user1, void*) {
    auto& s = *static_cast<ColourScan*>(user1);
    if (code == SOPROG_SCANLINE && s.pending_) ++s.rows_;
    s.pending_ = false;
    if (code == SOPROG_FINISHED) s.finished_ = true;
    return code == SOPROG_SCANLINE && s.more_ ? SOPROG_STOP : code;
}

void ColourScan::scan_line(const std::uint8_t* line, void* user1, void*) {
    auto& s = *static_cast<ColourScan*>(user1);
    // Rows past the height are not written, so their colours do not count.
    if (s.rows_ < s.height_ && !s.table_.add_row(line, s.width_, s.rgbOrder_)) s.more_ = true;
    s.pending_ = true;
}

std::vector<Rgb> ColourScan::colours() {
    if (more_ || !finished_) return {};
    // Rows the file lacks, and the missing part of a cut row, are blank: black.
    if (rows_ < height_ && !table_.add(Rgb{})) return {};
    return table_.colours();
}

}  // namespace rasconv
