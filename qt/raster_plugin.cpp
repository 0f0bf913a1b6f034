// The Qt image plug-in: Sun Raster images for every program that reads images through Qt's
// QImageReader, Qt 5 or Qt 6 (one source, built for each), read by the module through the
// host library.
//
// Its keys (razaz_izu.json) are the Sun Raster file extensions, its MIME types both that
// shared-mime-info gives them (image/x-sun-raster, and image/x-cmu-raster for *.ras), and it
// recognises a file by its magic number, whatever the name.
#include <dlfcn.h>

#include <QImageIOPlugin>
#include <memory>
#include <mutex>
#include <string>

#include "host/kit/entries.h"
#include "qt/raster_handler.h"

#ifndef RAZAZ_QT_PLUGIN_DIR
#error "RAZAZ_QT_PLUGIN_DIR: the module's plug-in folder relative to the Qt plug-in's folder"
#endif

namespace rasqt {

namespace {

constexpr const char* kModuleName = "librazaz_izu.so";
// In the build tree the Qt plug-in lands two folders below the module: bin/qtN/imageformats.
constexpr const char* kBuildTreeDir = "../..";

// This plug-in's own folder.
std::string own_folder() { return raskit::folder_of(reinterpret_cast<const void*>(&own_folder)); }

bool is_key(const QByteArray& format) {
    for (const char* key : {"ras", "sun", "im1", "im8", "im24", "im32"})
        if (format.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

class RasterPlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "razaz_izu.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (!format.isEmpty()) return is_key(format) ? Capabilities(CanRead) : Capabilities();
        if (device == nullptr || !device->isOpen() || !device->isReadable()) return {};
        return starts_as_raster(device) ? Capabilities(CanRead) : Capabilities();
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new RasterHandler(module());
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("ras") : format);
        return handler;
    }

private:
    // The module, loaded once by the first reading, from the plug-in's own folder, the build
    // tree's or the installed plug-in folder, in that order; no environment setting decides.
    const Module& module() const {
        std::call_once(loaded_, [this] {
            const std::string folder = own_folder();
            for (const std::string& dir :
                 {folder, folder + "/" + kBuildTreeDir, folder + "/" RAZAZ_QT_PLUGIN_DIR}) {
                if (library_.load(dir + "/" + kModuleName)) {
                    const RasOverlay& overlay = *library_.overlay();
                    module_.entries = &library_.entries();
                    module_.filterId =
                        static_cast<std::int16_t>(overlay.filterId[0] | overlay.filterId[1] << 8);
                    return;
                }
            }
            module_.error = library_.error();
        });
        return module_;
    }

    mutable std::once_flag loaded_;
    mutable raskit::LoadedModule library_;
    mutable Module module_;
};

}  // namespace rasqt

#include "raster_plugin.moc"
