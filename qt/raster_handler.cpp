#include "qt/raster_handler.h"

#include <QLoggingCategory>
#include <QVariant>
#include <QVector>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qt/device_input.h"
#include "rashost/conversion.h"
#include "rashost/pixels.h"

Q_LOGGING_CATEGORY(lcRaster, "razaz.izu.image", QtWarningMsg)

namespace rasqt {

namespace {

// How the reading's messages name the file.
constexpr char kName[] = "Sun Raster image";

// The QImage format that holds the image's pixels as they are read.
QImage::Format format_of(rashost::Source source, std::uint32_t depth) {
    switch (source) {
        case rashost::Source::Mono: return QImage::Format_Mono;
        case rashost::Source::Indexed:
            if (depth == 1) return QImage::Format_Mono;
            if (depth == 8) return QImage::Format_Indexed8;
            return QImage::Format_RGB888;
        case rashost::Source::Grey: return QImage::Format_Grayscale8;
        case rashost::Source::Bgr:
        case rashost::Source::RgbBytes: break;
    }
    return QImage::Format_RGB888;
}

bool is_indexed(QImage::Format format) {
    return format == QImage::Format_Mono || format == QImage::Format_Indexed8;
}

// What rasconv makes of every stored index of an indexed or bilevel image: a row of all the
// indexes, converted to colour by rashost's plan.
QVector<QRgb> colour_table(const rashost::RasterImage& image) {
    const std::uint32_t depth = image.depth, count = 1u << depth;
    rashost::RasterImage indexes = image;
    indexes.width = count;
    indexes.height = 1;
    rashost::PixelPlan plan;
    std::string error;
    QVector<QRgb> table;
    if (!rashost::plan_pixels(indexes, rashost::Target::Colour, plan, error)) return table;
    std::vector<std::uint8_t> stored((count * depth + 7) / 8, 0), colours(plan.row_bytes());
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t bit = i * depth;
        stored[bit / 8] |= static_cast<std::uint8_t>(i << (8 - depth - bit % 8));
    }
    rashost::convert_row(plan, stored.data(), colours.data());
    table.reserve(static_cast<int>(count));
    for (std::uint32_t i = 0; i < count; ++i)
        table.push_back(qRgb(colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]));
    return table;
}

// The image's rows into the QImage: indexes as they are stored (the colour table gives their
// colours), anything else through rashost's pixel plan.
class ImageRows final : public rashost::RowOutput {
public:
    ImageRows(QImage& image, const rashost::PixelPlan* plan, std::size_t indexBytes)
        : bits_(image.bits()),
          stride_(static_cast<std::size_t>(image.bytesPerLine())),
          plan_(plan),
          indexBytes_(indexBytes) {}
    bool row(const std::uint8_t* stored, std::uint32_t y) override {
        std::uint8_t* line = bits_ + std::size_t{y} * stride_;
        if (plan_ != nullptr)
            rashost::convert_row(*plan_, stored, line);
        else
            std::memcpy(line, stored, indexBytes_);
        return true;
    }

private:
    std::uint8_t* bits_;
    std::size_t stride_;
    const rashost::PixelPlan* plan_;
    std::size_t indexBytes_;
};

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Qt 5 has no allocation limit of its own: the same bound as Qt 6's, in MiB, from the same
// setting (QT_IMAGEIO_MAXALLOC; 0 for none), 128 MiB unless it is set.
std::uint64_t allocation_limit() {
    const QByteArray set = qgetenv("QT_IMAGEIO_MAXALLOC");
    bool ok = false;
    const int mib = set.toInt(&ok);
    return std::uint64_t(ok && mib >= 0 ? mib : 128) << 20;
}
#endif

// The image, blank, within the allocation limit; false with the reason.
bool allocate(const HeaderShape& shape, QImage& image, std::string& error) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (QImageIOHandler::allocateImage(shape.size, shape.format, &image)) return true;
#else
    const std::uint64_t bitsPerPixel = shape.format == QImage::Format_Mono     ? 1
                                       : shape.format == QImage::Format_RGB888 ? 24
                                                                               : 8;
    const std::uint64_t stride = (std::uint64_t(shape.size.width()) * bitsPerPixel + 31) / 32 * 4;
    const std::uint64_t limit = allocation_limit();
    if (limit == 0 || stride * std::uint64_t(shape.size.height()) <= limit) {
        image = QImage(shape.size, shape.format);
        if (!image.isNull()) return true;
    }
#endif
    error = "A " + std::to_string(shape.size.width()) + " x " +
            std::to_string(shape.size.height()) +
            " Sun Raster image is beyond the allocation limit or the memory there is";
    return false;
}

}  // namespace

bool shape_of(const std::uint8_t* head, std::size_t got, HeaderShape& shape, std::string& error) {
    const rashost::RasterHeader h = raskit::read_header(head, got);
    if (got < 4 || h.magic != rashost::kSunRasterMagic) {
        error = "Not a Sun Raster image (wrong magic number)";
        return false;
    }
    if (got < rashost::kHeaderBytes) {
        error = "Sun Raster header cut short";
        return false;
    }
    if (!rashost::usable_header(h, error)) {
        error = std::string(kName) + ": " + error;
        return false;
    }
    // Whether there is a colour map settles how the image is read; its entries come with the
    // section.
    rashost::RasterImage image;
    image.depth = h.depth;
    image.type = h.type;
    if (rashost::map_bytes(h) > 0) image.map.resize(1);
    rashost::Source source;
    if (!rashost::source_of(image, source, error)) {
        error = std::string(kName) + ": " + error;
        return false;
    }
    if (h.width > INT_MAX || h.height > INT_MAX) {
        error = "A " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                " Sun Raster image is larger than an image can be";
        return false;
    }
    shape.header = h;
    shape.size = QSize(static_cast<int>(h.width), static_cast<int>(h.height));
    shape.format = format_of(source, h.depth);
    return true;
}

namespace {

// Whether the device holds an image this handler reads, by its first 32 bytes: the magic
// number, and a header that is read. A header cut short is the reading's to report. The
// device does not move.
bool claims(QIODevice* device, std::string& error) {
    if (device == nullptr) return false;
    std::uint8_t head[rashost::kHeaderBytes];
    const qint64 got = device->peek(reinterpret_cast<char*>(head), sizeof head);
    const std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
    HeaderShape shape;
    if (shape_of(head, have, shape, error)) return true;
    return have >= 4 && have < sizeof head &&
           raskit::read_header(head, have).magic == rashost::kSunRasterMagic;
}

}  // namespace

bool starts_as_raster(QIODevice* device) {
    std::string error;
    return claims(device, error);
}

bool RasterHandler::fail(const std::string& message) const {
    qCWarning(lcRaster, "%s", message.c_str());
    return false;
}

bool RasterHandler::peek_shape(HeaderShape& shape) const {
    QIODevice* d = device();
    if (d == nullptr) return false;
    std::uint8_t head[rashost::kHeaderBytes];
    const qint64 got = d->peek(reinterpret_cast<char*>(head), sizeof head);
    std::string error;
    return shape_of(head, got > 0 ? static_cast<std::size_t>(got) : 0, shape, error);
}

bool RasterHandler::canRead() const {
    // Asked of the handler made for this device: a file it refuses is reported.
    std::string error;
    if (!claims(device(), error)) return fail(error.empty() ? "No Sun Raster image" : error);
    setFormat("ras");
    return true;
}

QVariant RasterHandler::option(ImageOption option) const {
    HeaderShape shape;
    if ((option != Size && option != ImageFormat) || !peek_shape(shape)) return {};
    if (option == Size) return shape.size;
    return QVariant::fromValue(shape.format);
}

bool RasterHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat;
}

bool RasterHandler::read(QImage* out) {
    QIODevice* d = device();
    if (d == nullptr || out == nullptr) return fail("No device to read a Sun Raster image from");
    try {
        // The header through the input, which waits for a sequential device's first bytes.
        DeviceInput input(*d);
        std::uint8_t head[rashost::kHeaderBytes];
        const std::size_t got = input.read_at(0, head, sizeof head);
        HeaderShape shape;
        std::string error;
        if (!shape_of(head, got, shape, error)) return fail(error);
        if (module_.entries == nullptr)
            return fail("Cannot load the Sun Raster module: " + module_.error);

        rashost::Conversion c(*module_.entries, input, module_.filterId);
        const rashost::Outcome started = c.start(kName);
        if (!started.ok()) return fail(started.message);
        rashost::RasterImage image;
        const rashost::Outcome known = c.image(image);
        if (!known.ok()) return fail(known.message);

        QImage result;
        if (!allocate(shape, result, error)) return fail(error);
        rashost::PixelPlan plan;
        const bool indexed = is_indexed(shape.format);
        const rashost::Target target = shape.format == QImage::Format_RGB888
                                           ? rashost::Target::Colour
                                           : rashost::Target::Natural;
        if (!indexed && !rashost::plan_pixels(image, target, plan, error))
            return fail(std::string(kName) + ": " + error);
        if (indexed) result.setColorTable(colour_table(image));
        const auto indexBytes =
            static_cast<std::size_t>((std::uint64_t{image.width} * image.depth + 7) / 8);
        ImageRows rows(result, indexed ? nullptr : &plan, indexBytes);
        c.set_output(&rows);
        // The reading stops after the image's last row: what follows is not the image's.
        const std::uint32_t height = shape.header.height;
        c.stop = [&c, height](std::uint64_t) { return c.rows() >= height; };
        while (c.rows() < height && c.read()) {
        }
        std::vector<std::string> warnings;
        const rashost::Outcome ended = c.end(warnings);
        const std::int32_t buffered = c.instance()->state()->bufCount;
        input.leave_after(input.position() -
                          std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(buffered, 0)),
                                                  input.position()));
        *out = result;
        if (!ended.ok())
            return fail(warnings.empty() ? std::string(kName) + ": " + ended.message
                                         : warnings.back());
        return true;
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory to read the Sun Raster image");
    }
}

}  // namespace rasqt
