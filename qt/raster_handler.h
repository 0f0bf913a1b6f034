// The Qt image handler: one Sun Raster image from a QIODevice, read by the module through the
// host library, as rasconv and the gdk-pixbuf loader read it.
//
// The QImage keeps each image's kind where Qt has one for it: bilevel and 1-bit colour-mapped
// images are Format_Mono and 8-bit colour-mapped ones Format_Indexed8, their stored indexes as
// they stand with a colour table of what rasconv makes of every index; 8-bit images without a
// colour map are Format_Grayscale8; 24-bit and 2- or 4-bit colour-mapped images are
// Format_RGB888. Every pixel is rasconv's: the rows are rashost's, through its pixel plan.
#pragma once

#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <cstdint>
#include <string>

#include "host/kit/entries.h"
#include "rashost/outcome.h"
#include "rashost/raster_header.h"

namespace rasqt {

// What the header alone says of an image: a failure with the reason when it is not one this
// handler reads.
struct HeaderShape {
    rashost::RasterHeader header;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
};
rashost::Outcome shape_of(const std::uint8_t* head, std::size_t got, HeaderShape& shape);

// Whether the device starts with the Sun Raster magic number and a header that is read (or
// too little of one to tell); the device does not move.
bool starts_as_raster(QIODevice* device);

// The module as the plug-in loaded it, or why it could not be.
struct Module {
    const raskit::Entries* entries = nullptr;
    std::int16_t filterId = 0;
    std::string error;
};

class RasterHandler final : public QImageIOHandler {
public:
    explicit RasterHandler(const Module& module) : module_(module) {}

    bool canRead() const override;
    bool read(QImage* image) override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

private:
    bool fail(const rashost::Outcome& outcome) const;
    bool fail(rashost::Failure failure, std::string message) const {
        return fail(rashost::failed(failure, std::move(message)));
    }
    bool peek_shape(HeaderShape& shape) const;

    const Module& module_;
};

}  // namespace rasqt
