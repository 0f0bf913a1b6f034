// The Qt plug-in as Qt programs use it, through QImageReader only. One program, built for
// Qt 5 and for Qt 6; qt_plugin_test.sh makes the files and runs each command:
//   raster_test PLUGINS read DIR     every DIR/NAME.ras (or .sun) beside DIR/NAME.png: read by
//                                    its name, by its content as a thumbnailer reads it, and
//                                    through a pipe (a sequential device); every pixel equal
//   raster_test PLUGINS cut DIR      every file is cut short: read() fails, and the image holds
//                                    the rows that arrived and the rest blank, equal to NAME.png
//   raster_test PLUGINS fail DIR     every file is refused (canRead or read false), with a
//                                    message, never an image
//   raster_test PLUGINS limit -      a header alone: a blank image within the allocation limit,
//                                    refused before allocating beyond it
//   raster_test PLUGINS formats FILE keys, MIME types, the MIME type of FILE (.ras)
//   raster_test PLUGINS stream A B   A and B one after the other from one device: each read
//                                    leaves the device where the next image starts
//   raster_test PLUGINS ours DIR     like read, and each image in a format this plug-in makes
//                                    (the others make 32-bit ones): this plug-in was used
// PLUGINS is the folder whose imageformats/ holds the plug-in; "only:" before it makes it the
// only plug-in folder (the system's is not searched), as the precedence checks need.
// Each command ends with "N passed, N failed".
#include <unistd.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

int passed = 0, failed = 0;
QString lastWarning;

void check(bool ok, const QString& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", qPrintable(what));
    }
}

void on_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg) lastWarning = text;
}

// The pixels as 8-bit RGB, to compare whatever the format.
QImage rgb_of(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

// The first pixel that differs, or an empty string.
QString difference(const QImage& got, const QImage& want) {
    if (got.isNull()) return QStringLiteral("no image");
    if (got.size() != want.size())
        return QStringLiteral("size %1x%2, want %3x%4")
            .arg(got.width())
            .arg(got.height())
            .arg(want.width())
            .arg(want.height());
    const QImage a = rgb_of(got), b = rgb_of(want);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2 is %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
    return {};
}

QImage reference(const QString& raster) {
    const QFileInfo f(raster);
    return QImage(f.path() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".png"));
}

QStringList rasters(const QString& dir) {
    QStringList files;
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("*.ras"), QStringLiteral("*.sun")}, QDir::Files);
    for (const QString& name : names) files << dir + QLatin1Char('/') + name;
    return files;
}

// The three ways a Qt program reads a file; each returns the image and whether read() said
// it succeeded.
struct Reading {
    const char* how;
    std::function<bool(const QString&, QImage&)> read;
};

bool by_name(const QString& file, QImage& image) {
    QImageReader reader(file);
    return reader.read(&image);
}

bool by_content(const QString& file, QImage& image) {
    QImageReader reader(file);
    reader.setDecideFormatFromContent(true);
    return reader.read(&image);
}

// A pipe of this process, fed the file's bytes in pieces by a thread of its own.
class Pipe {
public:
    explicit Pipe(const QByteArray& bytes) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        writer_ = std::thread([fd = fds[1], bytes] {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n =
                    ::write(fd, bytes.constData() + at,
                            static_cast<std::size_t>(std::min<qsizetype>(bytes.size() - at, 4093)));
                if (n <= 0) break;
                at += n;
            }
            ::close(fd);
        });
        read_.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    }
    ~Pipe() {
        read_.close();  // a writer still blocked ends with EPIPE
        if (writer_.joinable()) writer_.join();
    }
    QFile& device() { return read_; }

private:
    QFile read_;
    std::thread writer_;
};

QByteArray bytes_of(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool through_pipe(const QString& file, QImage& image) {
    Pipe pipe(bytes_of(file));
    QImageReader reader(&pipe.device());
    return reader.read(&image);
}

// A process's output: a socket-like device whose bytes arrive while it is read. Not under an
// emulator, which cannot start the build machine's programs from the emulated one.
bool through_process(const QString& file, QImage& image) {
    QProcess cat;
    cat.start(QStringLiteral("cat"), {file}, QIODevice::ReadOnly);
    // The format is found from the content, which must have begun to arrive.
    if (!cat.waitForStarted() || !cat.waitForReadyRead()) return false;
    QImageReader reader(&cat);
    const bool ok = reader.read(&image);
    cat.waitForFinished();
    return ok;
}

const Reading kReadings[] = {{"by name", by_name},
                             {"by content", by_content},
                             {"through a pipe", through_pipe},
                             {"through a process", through_process}};

bool emulated() { return qEnvironmentVariableIsSet("RAZAZ_TEST_EMULATED"); }

// The formats this plug-in makes; the other Sun Raster plug-ins make 32-bit images.
bool ours(const QImage& image) {
    const QImage::Format f = image.format();
    return f == QImage::Format_Mono || f == QImage::Format_Indexed8 ||
           f == QImage::Format_Grayscale8 || f == QImage::Format_RGB888;
}

void read_all(const QString& dir, bool byOurs) {
    for (const QString& file : rasters(dir)) {
        const QImage want = reference(file);
        for (const Reading& r : kReadings) {
            if (emulated() && QLatin1String(r.how) == QLatin1String("through a process")) continue;
            QImage got;
            const bool ok = r.read(file, got);
            QString diff = difference(got, want);
            if (byOurs && diff.isEmpty() && !ours(got))
                diff = QStringLiteral("read by another plug-in (format %1)").arg(int(got.format()));
            check(ok && diff.isEmpty(), QStringLiteral("%1 %2: %3 %4")
                                            .arg(QFileInfo(file).fileName(), QLatin1String(r.how),
                                                 ok ? QString() : QStringLiteral("read failed:"),
                                                 diff + QLatin1Char(' ') + lastWarning));
        }
    }
}

void cut_all(const QString& dir) {
    for (const QString& file : rasters(dir)) {
        const QImage want = reference(file);
        for (const Reading& r : kReadings) {
            if (emulated() && QLatin1String(r.how) == QLatin1String("through a process")) continue;
            QImage got;
            lastWarning.clear();
            const bool ok = r.read(file, got);
            const QString diff = difference(got, want);
            check(!ok && diff.isEmpty() && lastWarning.contains(QStringLiteral("truncated")),
                  QStringLiteral("%1 %2: read() %3, %4 (%5)")
                      .arg(QFileInfo(file).fileName(), QLatin1String(r.how),
                           ok ? QStringLiteral("succeeded") : QStringLiteral("failed"), diff,
                           lastWarning));
        }
        // As Qt's own PNG and PPM plug-ins report a cut file: the image with the rows that
        // arrived, and the reader's error InvalidDataError.
        QImageReader reader(file);
        QImage partial;
        check(!reader.read(&partial) && !partial.isNull() &&
                  reader.error() == QImageReader::InvalidDataError,
              QStringLiteral("%1: not reported as Qt's own plug-ins report a cut file")
                  .arg(QFileInfo(file).fileName()));
        // Through a pipe: the whole rows are rasconv's as well, and read() fails.
        QImage piped;
        const bool ok = through_pipe(file, piped);
        check(!ok && piped.size() == want.size(),
              QStringLiteral("%1 through a pipe: read() %2")
                  .arg(QFileInfo(file).fileName(),
                       ok ? QStringLiteral("succeeded") : QStringLiteral("failed")));
    }
}

void fail_all(const QString& dir) {
    for (const QString& file : rasters(dir)) {
        const QString name = QFileInfo(file).fileName();
        QString byName;
        for (const Reading& r : kReadings) {
            if (emulated() && QLatin1String(r.how) == QLatin1String("through a process")) continue;
            QImage got;
            lastWarning.clear();
            const bool ok = r.read(file, got);
            // By its name the file reaches the plug-in, which says why it refuses it; by content
            // a header that is not read is not claimed (canRead false).
            if (&r == &kReadings[0]) byName = lastWarning;
            check(!ok, QStringLiteral("%1 %2: read() succeeded").arg(name, QLatin1String(r.how)));
        }
        QImageReader probe(file);
        probe.setDecideFormatFromContent(true);
        const bool claimed = probe.canRead();
        check(!byName.isEmpty(), QStringLiteral("%1: refused without a message").arg(name));
        std::printf("refused %s: canRead %s, \"%s\"\n", qPrintable(name),
                    claimed ? "true" : "false", qPrintable(byName));
    }
}

// A header alone that declares a large image: read as a cut file within the limit, refused
// before anything is allocated beyond it.
QByteArray huge_header(quint32 width, quint32 height) {
    QByteArray h(32, 0);
    const quint32 fields[8] = {0x59a66a95u, width, height, 24, 0, 1, 0, 0};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) h[4 * i + k] = char(fields[i] >> (24 - 8 * k) & 0xFF);
    return h;
}

bool read_buffer(const QByteArray& bytes, QImage& image) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read(&image);
}

void set_limit(int mib) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(mib);
#else
    qputenv("QT_IMAGEIO_MAXALLOC", QByteArray::number(mib));
#endif
}

void tiny_limit() {
    const QByteArray header = huge_header(4000, 3000);  // 36 MB of pixels
    QImage image;
    lastWarning.clear();
    bool ok = read_buffer(header, image);
    check(!ok && image.size() == QSize(4000, 3000) && image.pixel(3999, 2999) == qRgb(0, 0, 0),
          QStringLiteral("a header alone within the limit: a blank image, read() false"));
    set_limit(1);
    image = QImage();
    lastWarning.clear();
    ok = read_buffer(header, image);
    check(!ok && image.isNull() && !lastWarning.isEmpty(),
          QStringLiteral("a 4000x3000 image beyond a 1 MiB limit was read"));
    std::printf("limit: %s\n", qPrintable(lastWarning));
    // The largest header there is, under no limit: refused, nothing allocated.
    set_limit(0);
    image = QImage();
    lastWarning.clear();
    ok = read_buffer(huge_header(21844, 0x7FFFFFFF), image);
    check(!ok && image.isNull() && !lastWarning.isEmpty(),
          QStringLiteral("a 21844x2147483647 image was read"));
    std::printf("no limit: %s\n", qPrintable(lastWarning));
}

void formats(const QString& file) {
    const QList<QByteArray> keys = QImageReader::supportedImageFormats();
    for (const char* key : {"ras", "sun", "im1", "im8", "im24", "im32"})
        check(keys.contains(key), QStringLiteral("format %1 listed").arg(QLatin1String(key)));
    const QList<QByteArray> types = QImageReader::supportedMimeTypes();
    const QList<QByteArray> ours = {"image/x-sun-raster", "image/x-cmu-raster"};
    for (const QByteArray& type : ours)
        check(types.contains(type), QStringLiteral("MIME type %1 listed").arg(QLatin1String(type)));
    const QString detected = QMimeDatabase().mimeTypeForFile(file).name();
    check(ours.contains(detected.toLatin1()),
          QStringLiteral("%1 is %2, not a type the plug-in declares").arg(file, detected));
    QImageReader reader(file);
    check(reader.supportsOption(QImageIOHandler::Size) && reader.size().isValid(),
          QStringLiteral("Size from the header"));
    check(reader.supportsOption(QImageIOHandler::ImageFormat) &&
              reader.imageFormat() != QImage::Format_Invalid,
          QStringLiteral("ImageFormat from the header"));
    QImage image;
    check(reader.read(&image) && image.format() == QImageReader(file).imageFormat(),
          QStringLiteral("the image has the format the header gave"));
    std::printf("%s: %s, format %d\n", qPrintable(file), qPrintable(detected),
                int(QImageReader(file).imageFormat()));
}

// Two images one after the other on one device: each reading must leave the device at the
// start of the next.
void stream(const QString& first, const QString& second) {
    QFile a(first), b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)) {
        check(false, QStringLiteral("cannot open the files"));
        return;
    }
    const QByteArray bytes = a.readAll() + b.readAll();
    const QImage wantA = reference(first), wantB = reference(second);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    Pipe pipe(bytes);
    for (QIODevice* device :
         {static_cast<QIODevice*>(&buffer), static_cast<QIODevice*>(&pipe.device())}) {
        const QString how =
            device == &buffer ? QStringLiteral("a buffer") : QStringLiteral("a pipe");
        QImage one, two;
        QImageReader r1(device, "ras");
        const bool ok1 = r1.read(&one);
        if (device == &buffer)
            check(
                buffer.pos() == a.size(),
                QStringLiteral("%1 left at %2, want %3").arg(how).arg(buffer.pos()).arg(a.size()));
        QImageReader r2(device, "ras");
        const bool ok2 = r2.read(&two);
        check(ok1 && difference(one, wantA).isEmpty(),
              QStringLiteral("%1: first image: %2").arg(how, difference(one, wantA)));
        check(ok2 && difference(two, wantB).isEmpty(),
              QStringLiteral("%1: second image: %2").arg(how, difference(two, wantB)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(on_message);
    // Plug-ins are looked for from the application's paths: a core application is enough, as
    // for a thumbnailer.
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: raster_test [only:]PLUGINS COMMAND ARGS\n");
        return 2;
    }
    QString plugins = QString::fromLocal8Bit(argv[1]);
    if (plugins.startsWith(QStringLiteral("only:")))
        QCoreApplication::setLibraryPaths({plugins.mid(5)});
    else
        QCoreApplication::addLibraryPath(plugins);
    const std::string command = argv[2];
    const QString arg = QString::fromLocal8Bit(argv[3]);
    if (command == "read" || command == "ours") {
        read_all(arg, command == "ours");
    } else if (command == "cut") {
        cut_all(arg);
    } else if (command == "fail") {
        fail_all(arg);
    } else if (command == "limit") {
        tiny_limit();
    } else if (command == "formats") {
        formats(arg);
    } else if (command == "stream" && argc > 4) {
        stream(arg, QString::fromLocal8Bit(argv[4]));
    } else {
        std::fprintf(stderr, "raster_test: unknown command %s\n", command.c_str());
        return 2;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
