/* One image through gdk_pixbuf_new_from_file, timed, with the memory the load takes:
 *   pixbuf_load FILE [REPETITIONS]
 * prints one line: the median and the fastest of REPETITIONS loads (seconds), the peak resident
 * memory a load adds (bytes), the pixbuf's own bytes, its width and height, and a hash of its
 * pixels (the rows without their pad), so that loads of one image in several formats can be
 * seen to give the same pixels.
 *
 * A first, untimed load brings the file into the page cache and the loader's code into the
 * process. The heap it freed is given back (malloc_trim), so that the next load has to take its
 * working memory again, and the resident peak is reset to the resident size
 * (/proc/self/clear_refs, 5): the peak read after that load is its alone, the pixbuf and
 * whatever the loader held beside it. gdk-pixbuf picks the loader as any program's load does, from
 * GDK_PIXBUF_MODULE_FILE when that is set. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* A "Vm...:  N kB" line of /proc/self/status, in bytes; -1 when it cannot be read. */
static long long status_bytes(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == NULL) return -1;
    char line[256];
    long long kib = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            kib = strtoll(line + n + 1, NULL, 10);
            break;
        }
    }
    fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

static int reset_peak(void) {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f == NULL) return -1;
    const int ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok ? 0 : -1;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static GdkPixbuf* load(const char* path) {
    GError* error = NULL;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (pixbuf == NULL) {
        fprintf(stderr, "%s: %s\n", path, error != NULL ? error->message : "not loaded");
        g_clear_error(&error);
    }
    return pixbuf;
}

/* FNV-1a over every row's pixel bytes, taken as RGB. */
static unsigned long long pixel_hash(const GdkPixbuf* pixbuf) {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    unsigned long long h = 14695981039346656037ull;
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + (size_t)y * (size_t)stride;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                h = (h ^ row[(size_t)x * (size_t)channels + (size_t)c]) * 1099511628211ull;
        }
    }
    return h;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: pixbuf_load FILE [REPETITIONS]\n");
        return 2;
    }
    const int repetitions = argc == 3 ? atoi(argv[2]) : 3;
    if (repetitions < 1 || repetitions > 100) {
        fprintf(stderr, "pixbuf_load: REPETITIONS from 1 to 100\n");
        return 2;
    }
    GdkPixbuf* pixbuf = load(argv[1]);
    if (pixbuf == NULL) return 1;
    const unsigned long long hash = pixel_hash(pixbuf);
    g_object_unref(pixbuf);

    double seconds[100];
    long long base = -1, peak = -1, pixbuf_bytes = 0;
    int width = 0, height = 0;
    for (int i = 0; i < repetitions; ++i) {
        if (i == 0) malloc_trim(0);
        if (i == 0 && reset_peak() == 0) base = status_bytes("VmRSS");
        const double start = now();
        pixbuf = load(argv[1]);
        seconds[i] = now() - start;
        if (pixbuf == NULL) return 1;
        if (i == 0) {
            if (base >= 0) peak = status_bytes("VmHWM");
            pixbuf_bytes = (long long)gdk_pixbuf_get_byte_length(pixbuf);
            width = gdk_pixbuf_get_width(pixbuf);
            height = gdk_pixbuf_get_height(pixbuf);
        }
        g_object_unref(pixbuf);
    }
    qsort(seconds, (size_t)repetitions, sizeof seconds[0], by_value);
    printf("%.4f %.4f %lld %lld %d %d %016llx\n", seconds[repetitions / 2], seconds[0],
           base >= 0 && peak >= 0 ? peak - base : -1, pixbuf_bytes, width, height, hash);
    return 0;
}
