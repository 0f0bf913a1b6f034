// The gdk-pixbuf loader: Sun Raster images for every program that reads images through
// gdk-pixbuf, read by the module through its public header.
//
// gdk-pixbuf pushes the file in pieces (begin_load, load_increment, stop_load); PushReader turns
// them into the module's pulled reads and hands back RGB rows, which land in the pixbuf as they
// come: prepared_func once the header is read, updated_func for the rows of every piece.
#ifdef RAZAZ_PIXBUF_LINKED_MODULE
#define RAZAZ_IZU_MODULE_DATA  // the module's code is linked in: its data is read directly
#endif
#include <dlfcn.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <climits>
#include <memory>
#include <new>
#include <string>

#include "pixbuf/push_reader.h"

namespace {

using raspixbuf::Failure;

// The module in the plug-in folder. The loader looks beside itself first (the build tree, where
// everything built lands in one folder), then in the plug-in folder reached from its own folder
// by the relative path of the installed layout, wherever the prefix is. No environment setting
// decides which library a process loads.
#ifndef RAZAZ_PIXBUF_LINKED_MODULE
#ifndef RAZAZ_PIXBUF_PLUGIN_DIR
#error "RAZAZ_PIXBUF_PLUGIN_DIR: the plug-in folder relative to the loader's folder"
#endif
constexpr const char* kModuleName = "librazaz_izu.so";

// This plug-in's own folder.
std::string own_folder() { return raskit::folder_of(reinterpret_cast<const void*>(&own_folder)); }
#endif

// The one place the host library's failure kinds become gdk-pixbuf's error codes.
GdkPixbufError error_code(Failure f) {
    switch (f) {
        case Failure::Unreadable:
        case Failure::Cut:
        case Failure::Changed: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        case Failure::Unsupported:
        case Failure::Unconvertible: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        case Failure::NoMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        case Failure::None:
        case Failure::ModuleMissing:
        case Failure::WriteFailed:
        case Failure::Declined: break;
    }
    return GDK_PIXBUF_ERROR_FAILED;
}

// One image being loaded: gdk-pixbuf's callbacks, the module, the reader and the pixbuf.
class Load final : public raspixbuf::RowSink {
public:
    Load(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
         GdkPixbufModuleUpdatedFunc updated, gpointer user)
        : size_(size), prepared_(prepared), updated_(updated), user_(user) {}
    ~Load() {
        reader_.reset();
        if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
    }

    bool start([[maybe_unused]] GError** error) {
#ifdef RAZAZ_PIXBUF_LINKED_MODULE
        // The fuzz target and its replay link the module's code in.
        entries_ = raskit::linked_entries();
        const RasOverlay& overlay = RasOverlayId;
#else
        const std::string folder = own_folder();
        if (!module_.load(folder + "/" + kModuleName) &&
            !module_.load(folder + "/" RAZAZ_PIXBUF_PLUGIN_DIR "/" + kModuleName)) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "Cannot load the Sun Raster module: %s", module_.error().c_str());
            return false;
        }
        entries_ = module_.entries();
        const RasOverlay& overlay = *module_.overlay();
#endif
        reader_ =
            std::make_unique<raspixbuf::PushReader>(entries_, RasOverlayFilterId(&overlay), *this);
        return true;
    }

    bool feed(const guchar* data, guint size, GError** error) {
        return reader_->feed(data, size) || report(error);
    }
    bool finish(GError** error) { return reader_->finish() || report(error); }

    bool prepare(std::uint32_t width, std::uint32_t height, Failure& failure,
                 std::string& message) override {
        const int w = static_cast<int>(width), h = static_cast<int>(height);
        if (size_ != nullptr) {
            int askedW = w, askedH = h;
            size_(&askedW, &askedH, user_);
            // A caller that wants the size alone asks for nothing more.
            if (askedW == 0 || askedH == 0) {
                failure = Failure::Declined;
                message = "Loading stopped once the image size was known";
                return false;
            }
        }
        // Rows the file does not give stay black: the pixels start as zeros, which a large
        // allocation gets from the system without touching them.
        const gsize stride = (gsize{width} * 3 + 3) & ~gsize{3};
        guchar* pixels =
            stride > INT_MAX ? nullptr : static_cast<guchar*>(g_try_malloc0_n(height, stride));
        if (pixels != nullptr) {
            pixbuf_ = gdk_pixbuf_new_from_data(
                pixels, GDK_COLORSPACE_RGB, FALSE, 8, w, h, static_cast<int>(stride),
                [](guchar* p, gpointer) { g_free(p); }, nullptr);
            if (pixbuf_ == nullptr) g_free(pixels);
        }
        if (pixbuf_ == nullptr) {
            failure = Failure::NoMemory;
            message = "Not enough memory for a " + std::to_string(width) + " x " +
                      std::to_string(height) + " Sun Raster image";
            return false;
        }
        pixels_ = pixels;
        stride_ = stride;
        if (prepared_ != nullptr) prepared_(pixbuf_, nullptr, user_);
        return true;
    }
    std::uint8_t* row(std::uint32_t y) override { return pixels_ + gsize{y} * stride_; }
    void rows_done(std::uint32_t first, std::uint32_t count) override {
        if (updated_ != nullptr)
            updated_(pixbuf_, 0, static_cast<int>(first), gdk_pixbuf_get_width(pixbuf_),
                     static_cast<int>(count), user_);
    }

private:
    bool report(GError** error) const {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, error_code(reader_->failure()),
                            reader_->message().c_str());
        return false;
    }

    GdkPixbufModuleSizeFunc size_;
    GdkPixbufModulePreparedFunc prepared_;
    GdkPixbufModuleUpdatedFunc updated_;
    gpointer user_;
#ifndef RAZAZ_PIXBUF_LINKED_MODULE
    raskit::LoadedModule module_;
#endif
    raskit::Entries entries_;
    std::unique_ptr<raspixbuf::PushReader> reader_;
    GdkPixbuf* pixbuf_ = nullptr;
    guchar* pixels_ = nullptr;  // the pixbuf's
    gsize stride_ = 0;
};

gpointer begin_load(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                    GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    try {
        auto load = std::make_unique<Load>(size, prepared, updated, user);
        if (!load->start(error)) return nullptr;
        return load.release();
    } catch (const std::bad_alloc&) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "Not enough memory to start loading the Sun Raster image");
        return nullptr;
    }
}

gboolean load_increment(gpointer context, const guchar* data, guint size, GError** error) {
    return static_cast<Load*>(context)->feed(data, size, error) ? TRUE : FALSE;
}

gboolean stop_load(gpointer context, GError** error) {
    std::unique_ptr<Load> load(static_cast<Load*>(context));
    return load->finish(error) ? TRUE : FALSE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    // The magic number at the start of every Sun Raster file.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char*>(raskit::kSunRasterSignature.data()), nullptr, 100},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-cmu-raster", "image/x-sun-raster", nullptr};
    static const gchar* extensions[] = {"ras", "sun", "rs", nullptr};
    info->name = const_cast<gchar*>("sunras");
    info->signature = signature;
    info->description = const_cast<gchar*>("Sun Raster image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
