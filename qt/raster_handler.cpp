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

// The failure kinds of the host library in the terms of a Qt program's messages: the first
// words of the plug-in's warning, as QImageReader's errors name them.
const char* kind_of(rashost::Failure failure) {
    using rashost::Failure;
    switch (failure) {
        case Failure::Unreadable:
        case Failure::Changed: return "invalid data";
        case Failure::Cut: return "invalid data (cut short)";
        case Failure::Unsupported:
        case Failure::Unconvertible: return "unsupported format";
        case Failure::NoMemory: return "out of memory";
        case Failure::ModuleMissing: return "device error (no module)";
        case Failure::None:
        case Failure::WriteFailed:
        case Failure::Declined: break;
    }
    return "unknown error";
}

// A file that can be read again declares no more rows than its data could hold, beyond a
// blank rest of at most 256 MiB or as much as the file itself holds: the bound rasconv sets
// before it fills rows blank. A sequential device's length is not known: the allocation limit
// bounds it.
rashost::Outcome within_file(const HeaderShape& shape, const DeviceInput& input) {
    if (input.sequential()) return {};
    const rashost::RasterHeader& h = shape.header;
    std::uint64_t canHold = 0;
    if (!rashost::blank_rest_too_large(h, input.size(), rashost::stored_row_bytes(h.width, h.depth),
                                       canHold))
        return {};
    return rashost::failed(rashost::Failure::Cut, std::string(kName) + ": the header declares " +
                                                      std::to_string(h.height) +
                                                      " rows, but the file holds at most " +
                                                      std::to_string(canHold));
}

}  // namespace

rashost::Outcome shape_of(const std::uint8_t* head, std::size_t got, HeaderShape& shape) {
    using rashost::Failure;
    const rashost::RasterHeader h = raskit::read_header(head, got);
    if (got < 4 || h.magic != rashost::kSunRasterMagic)
        return rashost::failed(Failure::Unreadable, "Not a Sun Raster image (wrong magic number)");
    if (got < rashost::kHeaderBytes)
        return rashost::failed(Failure::Unreadable, "Sun Raster header cut short");
    std::string error;
    if (const Failure unusable = rashost::usable_header(h, error); unusable != Failure::None)
        return rashost::failed(unusable, std::string(kName) + ": " + error);
    // Whether there is a colour map settles how the image is read; its entries come with the
    // section.
    rashost::RasterImage image;
    image.depth = h.depth;
    image.type = h.type;
    if (rashost::map_bytes(h) > 0) image.map.resize(1);
    rashost::Source source;
    if (!rashost::source_of(image, source, error))
        return rashost::failed(Failure::Unsupported, std::string(kName) + ": " + error);
    if (h.width > INT_MAX || h.height > INT_MAX)
        return rashost::failed(Failure::NoMemory,
                               "A " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                   " Sun Raster image is larger than an image can be");
    shape.header = h;
    shape.size = QSize(static_cast<int>(h.width), static_cast<int>(h.height));
    shape.format = format_of(source, h.depth);
    return {};
}

namespace {

// Whether the device holds an image this handler reads, by its first 32 bytes: the magic
// number, and a header that is read. A header cut short is the reading's to report. The
// device does not move.
bool claims(QIODevice* device, rashost::Outcome& refused) {
    if (device == nullptr) return false;
    std::uint8_t head[rashost::kHeaderBytes];
    const qint64 got = device->peek(reinterpret_cast<char*>(head), sizeof head);
    const std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
    HeaderShape shape;
    refused = shape_of(head, have, shape);
    if (refused.ok()) return true;
    return have >= 4 && have < sizeof head &&
           raskit::read_header(head, have).magic == rashost::kSunRasterMagic;
}

}  // namespace

bool starts_as_raster(QIODevice* device) {
    rashost::Outcome refused;
    return claims(device, refused);
}

bool RasterHandler::fail(const rashost::Outcome& outcome) const {
    qCWarning(lcRaster, "%s: %s", kind_of(outcome.failure), outcome.message.c_str());
    return false;
}

bool RasterHandler::peek_shape(HeaderShape& shape) const {
    QIODevice* d = device();
    if (d == nullptr) return false;
    std::uint8_t head[rashost::kHeaderBytes];
    const qint64 got = d->peek(reinterpret_cast<char*>(head), sizeof head);
    return shape_of(head, got > 0 ? static_cast<std::size_t>(got) : 0, shape).ok();
}

bool RasterHandler::canRead() const {
    // Asked of the handler made for this device: a file it refuses is reported.
    rashost::Outcome refused;
    if (!claims(device(), refused))
        return fail(refused.ok()
                        ? rashost::failed(rashost::Failure::Unreadable, "No Sun Raster image")
                        : refused);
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
    using rashost::Failure;
    QIODevice* d = device();
    if (d == nullptr || out == nullptr)
        return fail(Failure::Unreadable, "No device to read a Sun Raster image from");
    try {
        // The header through the input, which waits for a sequential device's first bytes.
        DeviceInput input(*d);
        std::uint8_t head[rashost::kHeaderBytes];
        const std::size_t got = input.read_at(0, head, sizeof head);
        HeaderShape shape;
        if (const rashost::Outcome refused = shape_of(head, got, shape); !refused.ok())
            return fail(refused);
        if (module_.entries == nullptr)
            return fail(Failure::ModuleMissing,
                        "Cannot load the Sun Raster module: " + module_.error);
        input.count_pixel_data(shape.header);

        rashost::Conversion c(*module_.entries, input, module_.filterId);
        if (const rashost::Outcome started = c.start(kName); !started.ok()) return fail(started);
        rashost::RasterImage image;
        if (const rashost::Outcome known = c.image(image); !known.ok()) return fail(known);
        if (const rashost::Outcome bounded = within_file(shape, input); !bounded.ok())
            return fail(bounded);

        QImage result;
        std::string error;
        if (!allocate(shape, result, error)) return fail(Failure::NoMemory, error);
        rashost::PixelPlan plan;
        const bool indexed = is_indexed(shape.format);
        const rashost::Target target = shape.format == QImage::Format_RGB888
                                           ? rashost::Target::Colour
                                           : rashost::Target::Natural;
        if (!indexed && !rashost::plan_pixels(image, target, plan, error))
            return fail(Failure::Unconvertible, std::string(kName) + ": " + error);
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
        if (ended.ok()) {
            *out = result;
            return true;
        }
        // A cut file is reported as Qt's own plug-ins report one: read() fails, and the image
        // holds the rows that arrived, the rest blank.
        if (ended.failure == Failure::Cut) *out = result;
        return fail(ended.failure,
                    warnings.empty() ? std::string(kName) + ": " + ended.message : warnings.back());
    } catch (const std::bad_alloc&) {
        return fail(Failure::NoMemory, "Not enough memory to read the Sun Raster image");
    }
}

}  // namespace rasqt
