// The Qt plug-in's handler on files nobody checked, from devices nobody chose: the file is read
// through the handler as QImageReader drives it, from a random-access buffer and from a
// sequential device that gives it in pieces, with the module's code linked in. The fuzzer's
// input is laid out as the gdk-pixbuf loader's target takes it, so each seeds the other:
//   bytes 0-3  the seed of the sequential device's piece sizes; byte 0 % 4 also picks their
//              range: single bytes, up to 16, up to 300, or up to 64 KiB
//   rest       the Sun Raster file
// What must always hold: no sanitizer report; the options give the header's size; a reading
// that succeeds gives an image of that size; both devices succeed or fail alike, and give the
// same pixels when they succeed; a buffer is left within the file.
//
// Images of more than 2^16 pixels or 2^12 rows are only asked their size, as the loader's
// target does: every row costs a conversion, and millions of blank rows reach nothing new. The
// allocation limit (1 MiB, the least there is) refuses the rest of the large ones.
#define RAZAZ_IZU_MODULE_DATA  // the module's code is linked in: its data is read directly
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host/kit/entries.h"
#include "qt/raster_handler.h"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "qt_fuzz: invariant violated: %s\n", what);
    std::abort();
}

// A pipe: the bytes in pieces of seeded sizes, never seekable.
class PieceDevice final : public QIODevice {
public:
    PieceDevice(const QByteArray& bytes, std::uint32_t seed, std::size_t most)
        : bytes_(bytes), random_(seed), piece_(1, most) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - at_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* to, qint64 most) override {
        const qint64 n = std::min<qint64>({most, bytes_.size() - at_, qint64(piece_(random_))});
        if (n <= 0) return bytes_.size() > at_ ? 0 : -1;
        std::memcpy(to, bytes_.constData() + at_, static_cast<std::size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
    std::mt19937 random_;
    std::uniform_int_distribution<std::size_t> piece_;
};

struct Result {
    bool ok = false;
    QImage image;
};

Result read_from(QIODevice& device, const rasqt::Module& module) {
    rasqt::RasterHandler handler(module);
    handler.setDevice(&device);
    Result r;
    r.ok = handler.read(&r.image);
    return r;
}

const rasqt::Module& linked_module() {
    static const raskit::Entries entries = raskit::linked_entries();
    static const rasqt::Module module = [] {
        rasqt::Module m;
        m.entries = &entries;
        m.filterId =
            static_cast<std::int16_t>(RasOverlayId.filterId[0] | RasOverlayId.filterId[1] << 8);
        return m;
    }();
    return module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    QImageReader::setAllocationLimit(1);
    qSetMessagePattern(QStringLiteral("%{if-category}%{endif}"));  // the refusals are expected
    const std::uint32_t seed = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                               std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    static constexpr std::size_t kMost[] = {1, 16, 300, 65536};
    const QByteArray file(reinterpret_cast<const char*>(data + 4),
                          static_cast<qsizetype>(size - 4));
    const rasqt::Module& module = linked_module();

    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    rasqt::RasterHandler probe(module);
    probe.setDevice(&buffer);
    const QSize size_ = probe.option(QImageIOHandler::Size).toSize();
    if (!size_.isEmpty() &&
        (std::int64_t{size_.width()} * size_.height() > (1 << 16) || size_.height() > (1 << 12)))
        return 0;
    const Result whole = read_from(buffer, module);
    if (buffer.pos() < 0 || buffer.pos() > file.size()) broken("buffer left outside the file");
    PieceDevice pipe(file, seed, kMost[data[0] % 4]);
    const Result pieces = read_from(pipe, module);

    if (whole.ok && (whole.image.isNull() || whole.image.size() != size_))
        broken("a reading that succeeded gave another size than the header");
    if (whole.ok != pieces.ok) broken("the buffer and the pipe disagree");
    if (whole.ok && whole.image != pieces.image) broken("the pipe gave other pixels");
    return 0;
}
