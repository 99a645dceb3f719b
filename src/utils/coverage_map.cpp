#include "utils/coverage_map.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/text_file.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {
namespace {

/// Widest stroke the drawing library accepts, in pixels.
constexpr double MAX_STROKE_PIXELS = 32767.0;

struct PlanBounds {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
};

/// Bounds of every point of every run, in input order. A separator or a
/// coordinate that is not finite fails before anything is drawn.
PlanBounds plan_bounds(const std::vector<PathSegment>& segments) {
    PlanBounds b;
    for (const auto& segment : segments) {
        for (const auto& p : segment.points) {
            if (p.separator) {
                throw TypeError("Coverage map points must be numbers: a separator point (None) was passed");
            }
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                throw ValueError("Coverage map point is not finite: (" + float_repr(p.x) + ", " +
                                 float_repr(p.y) + ")");
            }
            b.min_x = std::min(b.min_x, p.x);
            b.min_y = std::min(b.min_y, p.y);
            b.max_x = std::max(b.max_x, p.x);
            b.max_y = std::max(b.max_y, p.y);
        }
    }
    return b;
}

/// Picture size in pixels at a scale: each side truncated toward zero.
struct PixelSize {
    double width = 0.0;
    double height = 0.0;
    double count() const { return width * height; }
};

PixelSize pixel_size(double width_mm, double height_mm, double pixels_per_mm) {
    return {std::trunc(width_mm * pixels_per_mm), std::trunc(height_mm * pixels_per_mm)};
}

/// Stroke thickness of a tool: its diameter in whole pixels, at least one. A
/// stroke wider than twice the picture's diagonal paints every pixel, so it is
/// drawn at that width, which gives the same picture within the drawing
/// library's limit.
int stroke_thickness(double diameter, double pixels_per_mm, const CoverageMapSize& size) {
    const double pixels = diameter * pixels_per_mm;
    if (std::isnan(pixels)) throw ValueError("Coverage map tool diameter is not a number");
    double thickness = std::max(1.0, std::trunc(pixels));
    const double covers_all = 2.0 * std::ceil(std::hypot(size.width_px, size.height_px)) + 2.0;
    thickness = std::min(thickness, covers_all);
    if (thickness > MAX_STROKE_PIXELS) {
        throw ValueError("Coverage map stroke of " + format_fixed(thickness, 0) +
                         " pixels is wider than the drawing allows (32767); tool diameter " +
                         float_repr(diameter) + " mm");
    }
    return static_cast<int>(thickness);
}

}  // namespace

CoverageMapSize coverage_map_size(double width_mm, double height_mm, double pixels_per_mm,
                                  std::int64_t max_pixels) {
    PixelSize size = pixel_size(width_mm, height_mm, pixels_per_mm);
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) {
        throw ValueError("Coverage map size is not finite (" + float_repr(width_mm) + " x " + float_repr(height_mm) +
                         " mm at " + float_repr(pixels_per_mm) + " pixels per mm)");
    }
    if (size.width < 0 || size.height < 0) throw ValueError("negative dimensions are not allowed");
    if (size.width == 0 || size.height == 0) {
        throw ValueError("Coverage map has no pixels (" + format_fixed(size.width, 0) + " x " +
                         format_fixed(size.height, 0) + ")");
    }
    // Checked before anything is allocated: beyond the cap the picture is drawn
    // at the largest scale that fits, so neither a huge job nor one stray far
    // point can exhaust memory.
    const double cap = static_cast<double>(max_pixels);
    CoverageMapSize out;
    out.pixels_per_mm = pixels_per_mm;
    if (size.count() > cap) {
        out.scaled_down = true;
        const double exact = (width_mm * pixels_per_mm) * (height_mm * pixels_per_mm);
        double scale = pixels_per_mm * std::sqrt(cap / exact);
        size = pixel_size(width_mm, height_mm, scale);
        while (size.count() > cap) {
            scale *= 0.999999;
            size = pixel_size(width_mm, height_mm, scale);
        }
        if (size.width < 1 || size.height < 1) {
            throw ValueError("Coverage map of " + format_fixed(width_mm, 3) + " x " + format_fixed(height_mm, 3) +
                             " mm cannot be drawn within " + std::to_string(max_pixels) + " pixels");
        }
        out.pixels_per_mm = scale;
    }
    out.width_px = static_cast<int>(size.width);
    out.height_px = static_cast<int>(size.height);
    return out;
}

std::string coverage_map_extension(const std::string& output_path) {
    const std::size_t slash = output_path.rfind('/');
    const std::string name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return ".png";
    return name.substr(dot);
}

void generate_coverage_map(const std::vector<PathSegment>& segments, const std::string& output_path,
                           double rough_tool_diam, double finish_tool_diam, double padding_mm,
                           double pixels_per_mm, std::int64_t max_pixels) {
    if (segments.empty()) return;
    const PlanBounds b = plan_bounds(segments);
    if (b.min_x == std::numeric_limits<double>::infinity()) return;

    const double width_mm = (b.max_x - b.min_x) + 2 * padding_mm;
    const double height_mm = (b.max_y - b.min_y) + 2 * padding_mm;
    const CoverageMapSize size = coverage_map_size(width_mm, height_mm, pixels_per_mm, max_pixels);
    const double scale = size.pixels_per_mm;

    const int rough_thickness = stroke_thickness(rough_tool_diam, scale, size);
    const int finish_thickness = stroke_thickness(finish_tool_diam, scale, size);

    const double left = b.min_x - padding_mm;
    const double top = b.max_y + padding_mm;
    auto to_pixel = [&](double x, double y) {
        return cv::Point(static_cast<int>(std::trunc((x - left) * scale)),
                         static_cast<int>(std::trunc((top - y) * scale)));
    };

    // Roughing runs first in input order, then every other run in input order,
    // so finishing strokes cover roughing strokes where they overlap.
    std::vector<const PathSegment*> order;
    order.reserve(segments.size());
    for (const auto& s : segments) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(), [](const PathSegment* a, const PathSegment* c) {
        return (a->cut_type == "rough" ? 0 : 1) < (c->cut_type == "rough" ? 0 : 1);
    });

    cv::Mat image(size.height_px, size.width_px, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<cv::Point> pixels;
    for (const PathSegment* segment : order) {
        if (segment->points.empty()) continue;
        const bool rough = segment->cut_type == "rough";
        const auto& c = rough ? COVERAGE_COLOR_ROUGH : COVERAGE_COLOR_FINISH;
        pixels.clear();
        for (const auto& p : segment->points) pixels.push_back(to_pixel(p.x, p.y));
        // A lone point is where the tool plunged: stroke it as a run of zero
        // length, so it shows as a dot of the tool's width.
        if (pixels.size() == 1) pixels.push_back(pixels.front());
        const cv::Point* run = pixels.data();
        const int count = static_cast<int>(pixels.size());
        cv::polylines(image, &run, &count, 1, false, cv::Scalar(c[0], c[1], c[2]),
                      rough ? rough_thickness : finish_thickness, cv::LINE_8, 0);
    }

    const std::string ext = coverage_map_extension(output_path);
    std::vector<unsigned char> encoded;
    bool ok = false;
    try {
        ok = cv::imencode(ext, image, encoded);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok) throw ValueError("Failed to encode coverage map as " + ext);
    image.release();

    write_text_file(output_path, std::string(encoded.begin(), encoded.end()));
    std::string line = "Coverage map saved to: " + output_path;
    if (size.scaled_down) {
        line += " (scaled down to " + format_fixed(scale, 4) + " pixels per mm to stay within " +
                std::to_string(max_pixels) + " pixels)";
    }
    std::cout << line << std::endl;
}

}  // namespace ormavex
