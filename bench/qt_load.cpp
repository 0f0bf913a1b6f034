// One image through QImageReader, timed, with the memory the load takes:
//   qtN_load PLUGINS FILE [REPETITIONS]
// prints one line: the median and the fastest of REPETITIONS loads (seconds), the peak resident
// memory a load adds (bytes), the image's own bytes, its width and height, and a hash of its
// pixels taken as RGB, so that loads of one image in several formats can be seen to give the
// same pixels. PLUGINS is the folder whose imageformats/ holds this build's plug-in; the PNG and
// PPM readers are Qt's own. The allocation limit is lifted (Qt 6's default refuses images this
// large, from every plug-in alike).
//
// As bench/pixbuf_load.c: a first, untimed load brings the file into the page cache and the
// plug-in into the process; the heap it freed is given back (malloc_trim) and the resident peak
// reset (/proc/self/clear_refs, 5), so that the peak read after the next load is its alone.
#include <malloc.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

long long status_bytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kib = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kib = std::strtoll(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

bool reset_peak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

QImage load(const QString& path) {
    QImageReader reader(path);
    QImage image;
    if (!reader.read(&image))
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(reader.errorString()));
    return image;
}

// FNV-1a over every pixel as RGB.
unsigned long long pixel_hash(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    unsigned long long h = 14695981039346656037ull;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* row = rgb.constScanLine(y);
        for (int i = 0; i < rgb.width() * 3; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: qt_load PLUGINS FILE [REPETITIONS]\n");
        return 2;
    }
    QCoreApplication::addLibraryPath(QString::fromLocal8Bit(argv[1]));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(0);
#else
    qputenv("QT_IMAGEIO_MAXALLOC", "0");
#endif
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int repetitions = argc == 4 ? std::atoi(argv[3]) : 3;
    if (repetitions < 1 || repetitions > 100) return 2;
    QImage image = load(path);
    if (image.isNull()) return 1;
    const unsigned long long hash = pixel_hash(image);
    image = QImage();

    std::vector<double> seconds;
    long long base = -1, peak = -1, bytes = 0;
    int width = 0, height = 0;
    for (int i = 0; i < repetitions; ++i) {
        if (i == 0) {
            malloc_trim(0);
            if (reset_peak()) base = status_bytes("VmRSS");
        }
        const auto start = std::chrono::steady_clock::now();
        image = load(path);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (image.isNull()) return 1;
        if (i == 0) {
            if (base >= 0) peak = status_bytes("VmHWM");
            bytes = static_cast<long long>(image.sizeInBytes());
            width = image.width();
            height = image.height();
        }
        image = QImage();
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f %.4f %lld %lld %d %d %016llx\n", seconds[seconds.size() / 2], seconds[0],
                base >= 0 && peak >= 0 ? peak - base : -1, bytes, width, height, hash);
    return 0;
}
