// The picture as a viewer renders it: rsvg-convert turns the SVG into pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "devices/serial_line.h"
#include "plotter/simulator.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // Darkness of the pixel at plotter coordinates (Y up), 0 white to 255 black; the field
    // has a margin of 200 units round it.
    int inkAt(double x, double y, double fieldW, double fieldH) const {
        constexpr double m = 200;
        const int px = std::min(width - 1, static_cast<int>((x + m) / (fieldW + 2 * m) * width));
        const int py =
            std::min(height - 1, static_cast<int>((fieldH + m - y) / (fieldH + 2 * m) * height));
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * width + px) * 4];
        return 255 - (p[0] + p[1] + p[2]) / 3;
    }
};

Image readPng(const std::string& path) {
    Image img;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return img;
    png.format = PNG_FORMAT_RGBA;
    img.width = static_cast<int>(png.width);
    img.height = static_cast<int>(png.height);
    img.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, img.rgba.data(), 0, nullptr)) img = {};
    return img;
}

struct StillClock : devices::TimeSource {
    devices::Nanos t = 0;
    devices::Nanos read() const override { return t; }
};

TEST(Picture, RendersInkAlongTheDrawnLineAndNowhereElse) {
    StillClock clock;
    devices::SerialLine line(clock);
    plotter::Settings settings;
    plotter::Simulator sim(line.end(devices::SerialLine::Side::b), settings);
    line.attach(devices::SerialLine::Side::b, sim);
    auto& pc = line.end(devices::SerialLine::Side::a);
    for (char c : std::string("\nSP1;MA1000 1000;DA7000 1000;\n"))
        pc.send(static_cast<std::uint8_t>(c));
    clock.t += 60'000'000'000;
    line.catchUp();

    const std::string svg = testing::TempDir() + "picture_test.svg";
    const std::string png = testing::TempDir() + "picture_test.png";
    std::ofstream(svg) << sim.svg();
    const std::string command =
        "rsvg-convert -w 840 -b white -f png -o '" + png + "' '" + svg + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << "rsvg-convert (Debian librsvg2-bin) must be installed";
    const Image img = readPng(png);
    ASSERT_GT(img.width, 0);
    const double w = settings.limitX, h = settings.limitY;
    for (double x : {1500.0, 4000.0, 6500.0}) EXPECT_GT(img.inkAt(x, 1000, w, h), 100) << x;
    for (auto [x, y] : {std::pair{4000.0, 3000.0}, {500.0, 5000.0}, {7800.0, 2000.0}})
        EXPECT_LT(img.inkAt(x, y, w, h), 20) << x << "," << y;
    std::remove(svg.c_str());
    std::remove(png.c_str());
}

}  // namespace
