/*
 * Writes images row by row as netpbm or PNG, under a temporary name until they are complete.
 * open_writer picks a writer and runs its start(), which opens the file and writes the header; the
 * caller then sends rows and ends with finish(). Both file writers keep their stream in a
 * PendingFile, whose commit() does the rename and whose destructor removes a file that was not
 * committed. A writer dropped early therefore leaves the final name as it was.
 */
#include "tools/output.h"

#if RASCONV_PNG
#include <png.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rasconv {

namespace {

// The size test comes first because the subtraction would wrap for a string shorter than the
// suffix.
bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A file written under a temporary name beside its final one.
class PendingFile {
public:
    // The temporary file sits in the same directory as the final one, so the later rename stays
    // within one file system. For standard output temp_ stays empty, which is how the destructor
    // knows to leave the stream open.
    bool open(const std::string& path, std::string& error) {
        if (path == "-") {
            file_ = stdout;
            return true;
        }
        path_ = path;
        temp_ = path + ".XXXXXX";
        const int fd = mkstemp(temp_.data());
        // mkstemp makes the file private; the output gets the usual mode for new files.
        const mode_t mask = umask(0);
        umask(mask);
        if (fd >= 0) fchmod(fd, 0666 & ~mask);
        if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            temp_.clear();
            return false;
        }
        return true;
    }
    ~PendingFile() {
        if (!temp_.empty()) {  // never completed: leave nothing behind
            std::fclose(file_);
            std::remove(temp_.c_str());
        }
    }
    FILE* file() { return file_; }
    // Ends the pending state whichever way it goes: temp_ is cleared so that the destructor does
    // not close or remove a second time.
    bool commit() {
        if (file_ == stdout) return std::fflush(stdout) == 0 && !std::ferror(stdout);
        // The close comes before the rename because buffered data may fail to reach the disk only
        // then, and such a file must not take the final name.
        const bool ok = !std::ferror(file_) && std::fclose(file_) == 0 &&
                        std::rename(temp_.c_str(), path_.c_str()) == 0;
        if (!ok) std::remove(temp_.c_str());
        temp_.clear();
        return ok;
    }

private:
    FILE* file_ = nullptr;
    std::string path_, temp_;
};

// Width 10 needs 2, 10 or 30 bytes for Bilevel, Grey and Rgb. Width is widened before the
// arithmetic so that a large value does not wrap at 32 bits.
std::size_t row_bytes(PixelKind pixels, std::uint32_t width) {
    switch (pixels) {
        case PixelKind::Bilevel: return (std::size_t{width} + 7) / 8;
        case PixelKind::Grey: return width;
        case PixelKind::Rgb: return std::size_t{width} * 3;
    }
    return 0;
}

class PnmWriter : public ImageWriter {
public:
    PnmWriter(FileKind kind, PixelKind pixels, std::uint32_t width)
        : kind_(kind), pixels_(pixels), width_(width) {}

    // The header's write errors are not tested here; they stay in the stream's error flag, which
    // commit() examines.
    bool start(const std::string& path, std::uint32_t height, std::string& error) {
        if (!file_.open(path, error)) return false;
        if (kind_ == FileKind::Pam) {
            // Indexed by PixelKind, as is kMagic below, so both arrays must follow the order of
            // its enumerators.
            static const char* kTuple[] = {"BLACKANDWHITE", "GRAYSCALE", "RGB"};
            const int depth = pixels_ == PixelKind::Rgb ? 3 : 1;
            const int maxval = pixels_ == PixelKind::Bilevel ? 1 : 255;
            std::fprintf(file_.file(),
                         "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                         width_, height, depth, maxval, kTuple[static_cast<int>(pixels_)]);
        } else {
            // The magic number follows the pixels and not the file kind: a Pnm file becomes P4, P5
            // or P6. This is why the kind must suit the pixels.
            static const char* kMagic[] = {"P4", "P5", "P6"};
            std::fprintf(file_.file(), "%s\n%u %u\n", kMagic[static_cast<int>(pixels_)], width_,
                         height);
            if (pixels_ != PixelKind::Bilevel) std::fprintf(file_.file(), "255\n");
        }
        return true;
    }

    bool write_row(const std::uint8_t* row) override {
        if (kind_ == FileKind::Pam && pixels_ == PixelKind::Bilevel) {
            // PAM's BLACKANDWHITE has one byte a sample, 0 = black.
            scratch_.resize(width_);
            // Bits are taken from the high end and inverted: a row byte of 0x80 gives 0 (black)
            // for x = 0 and 1 (white) for the next seven samples.
            for (std::uint32_t x = 0; x < width_; ++x)
                scratch_[x] = (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 1;
            return std::fwrite(scratch_.data(), 1, width_, file_.file()) == width_;
        }
        const std::size_t n = row_bytes(pixels_, width_);
        return std::fwrite(row, 1, n, file_.file()) == n;
    }

    bool finish() override { return file_.commit(); }

private:
    PendingFile file_;
    FileKind kind_;
    PixelKind pixels_;
    std::uint32_t width_;
    std::vector<std::uint8_t> scratch_;
};

#if RASCONV_PNG
// libpng reports errors by longjmp, so every method that calls it after creation sets its own jump
// point first; one set by a method that has already returned must not be used.
class PngWriter : public ImageWriter {
public:
    PngWriter(PixelKind pixels, std::uint32_t width) : pixels_(pixels), width_(width) {}
    // This body runs before file_ is destroyed, so libpng's structures are released while the
    // stream they refer to is still open.
    ~PngWriter() override {
        if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
    }

    bool start(const std::string& path, std::uint32_t height, std::string& error) {
        if (!file_.open(path, error)) return false;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png_ == nullptr || (info_ = png_create_info_struct(png_)) == nullptr) {
            error = "out of memory";
            return false;
        }
        if (setjmp(png_jmpbuf(png_))) {
            error = "cannot write PNG " + path;
            return false;
        }
        png_init_io(png_, file_.file());
        const int colour = pixels_ == PixelKind::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        // Bilevel rows are already packed 8 pixels to a byte, so they are handed over at bit depth
        // 1 without unpacking.
        png_set_IHDR(png_, info_, width_, height, pixels_ == PixelKind::Bilevel ? 1 : 8, colour,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Fast compression with the cheap Sub filter: large scans convert at a useful speed and
        // still compress well.
        png_set_compression_level(png_, 1);
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_write_info(png_, info_);
        // Sun Raster's 1 is black; PNG's 1-bit grey has 1 = white.
        if (pixels_ == PixelKind::Bilevel) png_set_invert_mono(png_);
        return true;
    }

    bool write_row(const std::uint8_t* row) override {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_row(png_, row);
        return true;
    }

    // The closing chunks must be written before commit() closes the stream. If libpng fails here,
    // commit() is skipped and the destructor removes the temporary file.
    bool finish() override {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return file_.commit();
    }

private:
    PendingFile file_;
    PixelKind pixels_;
    std::uint32_t width_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

#endif  // RASCONV_PNG

// Accepts rows and drops them, so the whole reading path can run without creating a file.
class NullWriter : public ImageWriter {
public:
    bool write_row(const std::uint8_t*) override { return true; }
    bool finish() override { return true; }
};

}  // namespace

// The comparison is case-sensitive and includes the dot: "a.png" matches and "a.PNG" does not.
// kind is untouched when nothing matches.
bool file_kind_for(const std::string& path, FileKind& kind) {
    static const struct {
        const char* suffix;
        FileKind kind;
    } kSuffixes[] = {{".png", FileKind::Png}, {".pbm", FileKind::Pbm}, {".pgm", FileKind::Pgm},
                     {".ppm", FileKind::Ppm}, {".pnm", FileKind::Pnm}, {".pam", FileKind::Pam}};
    if (path == "-") {
        kind = FileKind::Pnm;
        return true;
    }
    for (const auto& s : kSuffixes) {
        if (ends_with(path, s.suffix)) {
            kind = s.kind;
            return true;
        }
    }
    return false;
}

std::unique_ptr<ImageWriter> open_writer(const std::string& path, FileKind kind, PixelKind pixels,
                                         std::uint32_t width, std::uint32_t height,
                                         std::string& error) {
    if (kind == FileKind::Null) return std::make_unique<NullWriter>();
    if (kind == FileKind::Png) {
#if RASCONV_PNG
        auto w = std::make_unique<PngWriter>(pixels, width);
        // When start() fails, w is destroyed on return, which also cleans up what it had opened.
        return w->start(path, height, error) ? std::move(w) : nullptr;
#else
        error = "this rasconv was built without PNG support; write .pnm instead";
        return nullptr;
#endif
    }
    auto w = std::make_unique<PnmWriter>(kind, pixels, width);
    return w->start(path, height, error) ? std::move(w) : nullptr;
}

}  // namespace rasconv
