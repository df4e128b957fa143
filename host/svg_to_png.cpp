#include "host/svg_to_png.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace host {

namespace {

// The few types and calls of librsvg and cairo used here, as their stable C interfaces give
// them: the libraries are opened only when a PNG is written, so no start-up pays for them.
struct GError {
    std::uint32_t domain;
    int code;
    char* message;
};
struct RsvgRectangle {
    double x, y, width, height;
};
using cairo_status_t = int;
constexpr cairo_status_t kCairoSuccess = 0;
constexpr int kCairoFormatArgb32 = 0;
using cairo_write_func_t = cairo_status_t (*)(void*, const unsigned char*, unsigned int);

// 64 MB of pixels, about seven sheets at full size: a picture of more is scaled down to fit.
constexpr double kMaxPixels = 16e6;
// The longest side cairo's image surfaces take.
constexpr double kMaxSide = 32767;

struct Renderer {
    void* (*handleNewFromData)(const std::uint8_t*, unsigned long, GError**);
    void (*setDpi)(void*, double);
    int (*intrinsicSize)(void*, double*, double*);
    int (*renderDocument)(void*, void*, const RsvgRectangle*, GError**);
    void (*objectUnref)(void*);
    void (*errorFree)(GError*);
    void* (*surfaceCreate)(int, int, int);
    int (*surfaceStatus)(void*);
    void (*surfaceDestroy)(void*);
    cairo_status_t (*writeToPngStream)(void*, cairo_write_func_t, void*);
    void* (*create)(void*);
    void (*destroy)(void*);
    void (*setSourceRgb)(void*, double, double, double);
    void (*paint)(void*);
};

template <typename F>
bool resolve(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(dlsym(library, name));
    return into != nullptr;
}

// Opens librsvg (which brings cairo, GObject and GLib with it) and finds its calls; the
// libraries stay loaded for the rest of the process.
std::variant<Renderer, std::string> loadRenderer() {
    constexpr const char* kLibrary = "librsvg-2.so.2";
    void* rsvg = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!rsvg)
        return std::string("cannot load the PNG renderer ") + kLibrary + " (" + dlerror() +
               "); install the Debian package librsvg2-2, or write the picture as .svg";
    Renderer r{};
    // dlsym on librsvg's handle also finds the calls of the libraries it brought in.
    const char* missing = nullptr;
    auto need = [&](const char* name, auto& into) {
        if (!missing && !resolve(rsvg, name, into)) missing = name;
    };
    need("rsvg_handle_new_from_data", r.handleNewFromData);
    need("rsvg_handle_set_dpi", r.setDpi);
    need("rsvg_handle_get_intrinsic_size_in_pixels", r.intrinsicSize);
    need("rsvg_handle_render_document", r.renderDocument);
    need("g_object_unref", r.objectUnref);
    need("g_error_free", r.errorFree);
    need("cairo_image_surface_create", r.surfaceCreate);
    need("cairo_surface_status", r.surfaceStatus);
    need("cairo_surface_destroy", r.surfaceDestroy);
    need("cairo_surface_write_to_png_stream", r.writeToPngStream);
    need("cairo_create", r.create);
    need("cairo_destroy", r.destroy);
    need("cairo_set_source_rgb", r.setSourceRgb);
    need("cairo_paint", r.paint);
    if (missing)
        return std::string("the PNG renderer ") + kLibrary + " lacks " + missing +
               "; install a current librsvg2-2 (librsvg 2.52 or later), or write the picture "
               "as .svg";
    return r;
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return kCairoSuccess;
}

std::string takeMessage(const Renderer& r, GError* error) {
    if (!error) return "unknown error";
    std::string why = error->message ? error->message : "unknown error";
    r.errorFree(error);
    return why;
}

}  // namespace

std::variant<PngBytes, std::string> svgToPng(const std::string& svg, double dotsPerMm) {
    auto loaded = loadRenderer();
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    const Renderer& r = std::get<Renderer>(loaded);

    GError* error = nullptr;
    std::unique_ptr<void, void (*)(void*)> handle(
        r.handleNewFromData(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size(), &error),
        r.objectUnref);
    if (!handle) return "cannot read the drawing as SVG: " + takeMessage(r, error);
    // Millimetres to pixels: the document's own size at this resolution.
    r.setDpi(handle.get(), dotsPerMm * 25.4);
    double w = 0, h = 0;
    if (!r.intrinsicSize(handle.get(), &w, &h) || w <= 0 || h <= 0)
        return "the drawing has no size to render at";
    const double scale =
        std::min({1.0, std::sqrt(kMaxPixels / (w * h)), kMaxSide / w, kMaxSide / h});
    const int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int ph = std::max(1, static_cast<int>(std::lround(h * scale)));
    std::unique_ptr<void, void (*)(void*)> surface(r.surfaceCreate(kCairoFormatArgb32, pw, ph),
                                                   r.surfaceDestroy);
    if (r.surfaceStatus(surface.get()) != kCairoSuccess)
        return "cannot make a picture of " + std::to_string(pw) + " x " + std::to_string(ph) +
               " pixels";
    std::unique_ptr<void, void (*)(void*)> cr(r.create(surface.get()), r.destroy);
    r.setSourceRgb(cr.get(), 1, 1, 1);
    r.paint(cr.get());
    const RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
    if (!r.renderDocument(handle.get(), cr.get(), &viewport, &error))
        return "cannot render the drawing: " + takeMessage(r, error);
    PngBytes png;
    if (r.writeToPngStream(surface.get(), append, &png.bytes) != kCairoSuccess)
        return "cannot encode the drawing as PNG";
    return png;
}

}  // namespace host
