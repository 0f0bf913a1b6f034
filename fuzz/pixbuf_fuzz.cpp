// The gdk-pixbuf loader on files nobody checked, in pieces nobody chose: the file goes through
// the loader's own entry points (fill_vtable's begin_load, load_increment, stop_load) as
// gdk-pixbuf calls them, with the module's code linked in. The fuzzer's input:
//   bytes 0-3  the seed of the piece sizes; byte 0 % 4 also picks their range: single bytes,
//              up to 16, up to 300, or up to 64 KiB as gdk_pixbuf_new_from_file reads
//   rest       the Sun Raster file
// What must always hold: no sanitizer report; prepared_func at most once, before any row;
// updated_func for whole rows of the pixbuf, in order, each row once; a failure always with a
// GError of GDK_PIXBUF_ERROR; a success with every row delivered.
//
// Images of more than 2^16 pixels or 2^12 rows are not made: the size callback asks for none,
// which the loader takes as "stop once the size is known". Every row costs a conversion and a
// progress call; millions of one-pixel rows from a few runs reach nothing new.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

struct Watch {
    GdkPixbuf* pixbuf = nullptr;
    int width = 0, height = 0;
    int rowsDone = 0;
    bool sizeAsked = false, tooLarge = false;
};

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "pixbuf_fuzz: invariant violated: %s\n", what);
    std::abort();
}

void on_size(int* width, int* height, gpointer user) {
    Watch& w = *static_cast<Watch*>(user);
    w.sizeAsked = true;
    if (std::int64_t{*width} * *height > (1 << 16) || *height > (1 << 12)) {
        w.tooLarge = true;
        *width = 0;
    }
}

void on_prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer user) {
    Watch& w = *static_cast<Watch*>(user);
    if (w.pixbuf != nullptr || !w.sizeAsked || w.tooLarge) broken("prepared_func");
    if (gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 3)
        broken("not an RGB pixbuf");
    w.pixbuf = pixbuf;
    w.width = gdk_pixbuf_get_width(pixbuf);
    w.height = gdk_pixbuf_get_height(pixbuf);
}

void on_updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer user) {
    Watch& w = *static_cast<Watch*>(user);
    if (pixbuf != w.pixbuf || x != 0 || width != w.width || y != w.rowsDone || height <= 0 ||
        y + height > w.height)
        broken("updated_func outside the rows still to come");
    w.rowsDone = y + height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    GdkPixbufModule module{};
    fill_vtable(&module);
    std::mt19937 rng(data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24);
    constexpr std::uint32_t kRanges[] = {1, 16, 300, 65536};
    const std::uint32_t range = kRanges[data[0] % 4];
    data += 4;
    size -= 4;

    Watch w;
    GError* error = nullptr;
    gpointer context = module.begin_load(on_size, on_prepared, on_updated, &w, &error);
    if (context == nullptr) broken("begin_load failed");
    bool ok = true;
    for (std::size_t at = 0; at < size && ok;) {
        const std::size_t n = std::min<std::size_t>(1 + rng() % range, size - at);
        ok = module.load_increment(context, data + at, static_cast<guint>(n), &error);
        at += n;
        if (!ok && (error == nullptr || error->domain != GDK_PIXBUF_ERROR))
            broken("load_increment failed without a GError");
    }
    if (ok) {
        // gdk-pixbuf calls stop_load whatever load_increment answered; a failed load is over.
        ok = module.stop_load(context, &error);
        if (ok && (w.pixbuf == nullptr || w.rowsDone != w.height))
            broken("success without the rows");
        if (!ok && (error == nullptr || error->domain != GDK_PIXBUF_ERROR))
            broken("stop_load failed without a GError");
    } else {
        GError* late = nullptr;
        if (module.stop_load(context, &late)) broken("stop_load succeeded after a failure");
        g_clear_error(&late);
    }
    g_clear_error(&error);
    return 0;
}
