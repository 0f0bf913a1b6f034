// A stand-in for another Sun Raster plug-in in the same folder, for the precedence checks: it
// claims the key ras and both MIME types, recognises the magic number like any reader, and
// refuses every file. Whenever it is the one Qt uses, the reading fails.
#include <QImageIOHandler>
#include <QImageIOPlugin>

namespace {

bool has_magic(QIODevice* device) {
    return device != nullptr && device->peek(4) == QByteArray("\x59\xa6\x6a\x95", 4);
}

class RivalHandler final : public QImageIOHandler {
public:
    bool canRead() const override { return has_magic(device()); }
    bool read(QImage*) override { return false; }
};

}  // namespace

class RivalPlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE
                          "rival_plugin.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "ras") return CanRead;
        if (!format.isEmpty()) return {};
        return has_magic(device) ? Capabilities(CanRead) : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new RivalHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "rival_plugin.moc"
