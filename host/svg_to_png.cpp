#include "host/svg_to_png.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace host {

namespace {

// About 160 MB of pixels: a picture of many sheets is scaled down to stay within it.
constexpr double kMaxPixels = 40e6;

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::variant<PngBytes, std::string> svgToPng(const std::string& svg, double dotsPerMm) {
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error),
        g_object_unref);
    if (!handle) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return "cannot read the drawing as SVG: " + why;
    }
    // Millimetres to pixels: the document's own size at this resolution.
    rsvg_handle_set_dpi(handle.get(), dotsPerMm * 25.4);
    double w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h) || w <= 0 || h <= 0)
        return "the drawing has no size to render at";
    const double scale = std::min(1.0, std::sqrt(kMaxPixels / (w * h)));
    const int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int ph = std::max(1, static_cast<int>(std::lround(h * scale)));
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return "cannot make a picture of " + std::to_string(pw) + " x " + std::to_string(ph) +
               " pixels";
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    const RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return "cannot render the drawing: " + why;
    }
    PngBytes png;
    if (cairo_surface_write_to_png_stream(surface.get(), append, &png.bytes) !=
        CAIRO_STATUS_SUCCESS)
        return "cannot encode the drawing as PNG";
    return png;
}

}  // namespace host
