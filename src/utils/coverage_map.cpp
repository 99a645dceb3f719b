#include "utils/coverage_map.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/raster/image_codec.h"
#include "platform/parallel.h"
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
PlanBounds plan_bounds(const std::vector<CoverageRun>& runs) {
    PlanBounds b;
    for (const auto& run : runs) {
        for (const auto& p : run.points) {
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

namespace {

/// Consecutive points of one run stroked together (runs are cut into pieces of
/// at most this many segments), and the picture rows its stroke can touch.
constexpr std::size_t PIECE_SEGMENTS = 32;

struct StrokePiece {
    std::size_t first = 0;  ///< index of its first pixel point
    int count = 0;          ///< number of pixel points, at least 2
    int top = 0;            ///< first row the stroke can paint
    int bottom = 0;         ///< last row the stroke can paint
    int left = 0;           ///< first column the stroke can paint
    int right = 0;          ///< last column the stroke can paint
};

/// The strokes of one colour, cut into pieces.
struct StrokeSet {
    std::vector<StrokePiece> pieces;
    int thickness = 1;
};

/// Rows of the picture drawn together by one thread.
struct BandLayout {
    int rows = 0;    ///< rows of each band (the last may have fewer)
    int reach = 0;   ///< rows a band looks beyond its own on each side
    int count = 0;   ///< number of bands
};

/// Cuts the run of pixel points [first, end) into pieces that share their end
/// points, so that the pieces together paint what the whole run paints; writes
/// them from `out` on.
void stroke_pieces(const std::vector<cv::Point>& pixels, std::size_t first, std::size_t end, int thickness,
                   StrokePiece* out) {
    // Covers the stroke's half width, the round caps and a pixel of rounding.
    const int margin = thickness / 2 + 3;
    for (std::size_t begin = first; begin + 1 < end; begin += PIECE_SEGMENTS) {
        const std::size_t stop = std::min(end, begin + PIECE_SEGMENTS + 1);
        int low = pixels[begin].y, high = low;
        int least = pixels[begin].x, most = least;
        for (std::size_t k = begin + 1; k < stop; ++k) {
            low = std::min(low, pixels[k].y);
            high = std::max(high, pixels[k].y);
            least = std::min(least, pixels[k].x);
            most = std::max(most, pixels[k].x);
        }
        *out++ = {begin, static_cast<int>(stop - begin), low - margin, high + margin, least - margin, most + margin};
    }
}

void stroke(cv::Mat& image, const std::vector<cv::Point>& pixels, const StrokePiece& piece, int thickness,
            const cv::Scalar& colour, cv::Point origin) {
    cv::Point shifted[PIECE_SEGMENTS + 1];
    for (int k = 0; k < piece.count; ++k) shifted[k] = pixels[piece.first + k] - origin;
    const cv::Point* run = shifted;
    cv::polylines(image, &run, &piece.count, 1, false, colour, thickness, cv::LINE_8, 0);
}

/// One segment of a stroke drawn by the drawing library, from `a` to `b`.
void stroke_segment(cv::Mat& image, cv::Point a, cv::Point b, int thickness, const cv::Scalar& colour,
                    cv::Point origin) {
    const cv::Point ends[2] = {a - origin, b - origin};
    const cv::Point* run = ends;
    const int two = 2;
    cv::polylines(image, &run, &two, 1, false, colour, thickness, cv::LINE_8, 0);
}

/// Largest step between two points, in pixels along each axis, whose stroke
/// is painted from a stamp.
constexpr int STAMP_REACH = 64;
/// Widest stroke painted from stamps; wider strokes go to the drawing library.
constexpr int STAMP_MAX_THICKNESS = 512;
/// Rows that the stamps of one stroke width may hold in all (about 20 bytes
/// each).
constexpr std::int64_t STAMP_ROW_BUDGET = std::int64_t{1} << 21;

/// The pixels that the drawing library paints for one segment of a stroke,
/// as spans of rows relative to the segment's first point. A polyline paints
/// the union of its segments (each with its round ends), and a segment moved
/// by whole pixels paints the same pixels moved alike, so the segments of
/// every run that step alike share one stamp.
struct Stamp {
    struct Span {
        int row = 0;    ///< row, relative to the first point
        int left = 0;   ///< first column, relative to the first point
        int right = 0;  ///< one past the last column
    };
    std::vector<Span> spans;  ///< by row, top row first
    int top = 0;              ///< extent of the spans (bottom and right exclusive)
    int bottom = 0;
    int left = 0;
    int right = 0;
    /// Where every row from top to bottom holds exactly one span (a stroke
    /// of a few pixels' step and more than a pixel's width): their columns,
    /// row by row; otherwise empty.
    std::vector<int> lefts;
    std::vector<int> rights;
};

/// The stamps of one stroke width, by step (dx, dy), for the steps that more
/// than one segment takes.
class StampBook {
public:
    StampBook() = default;
    StampBook(const std::vector<cv::Point>& pixels, const std::vector<StrokePiece>& pieces, int thickness)
        : thickness_(thickness) {
        if (thickness > STAMP_MAX_THICKNESS) return;
        std::vector<std::int64_t> uses(SIDE * SIDE, 0);
        for (const StrokePiece& piece : pieces) {
            for (int k = 0; k + 1 < piece.count; ++k) {
                const int at = slot(pixels[piece.first + k + 1] - pixels[piece.first + k]);
                if (at >= 0) ++uses[static_cast<std::size_t>(at)];
            }
        }
        // The most taken steps first, as long as their stamps' rows stay
        // within the budget; the other steps are drawn segment by segment.
        std::vector<int> slots;
        for (int at = 0; at < SIDE * SIDE; ++at)
            if (uses[static_cast<std::size_t>(at)] >= 2) slots.push_back(at);
        std::stable_sort(slots.begin(), slots.end(), [&](int a, int b) {
            return uses[static_cast<std::size_t>(a)] > uses[static_cast<std::size_t>(b)];
        });
        std::int64_t rows = 0;
        std::size_t kept = 0;
        for (; kept < slots.size(); ++kept) {
            rows += thickness + 8 + std::abs(slots[kept] / SIDE - STAMP_REACH);
            if (rows > STAMP_ROW_BUDGET) break;
        }
        slots.resize(kept);
        index_.assign(SIDE * SIDE, -1);
        for (std::size_t i = 0; i < slots.size(); ++i)
            index_[static_cast<std::size_t>(slots[i])] = static_cast<int>(i);
        stamps_.resize(slots.size());
        parallel_pieces(slots.size(), 16, [&](std::size_t first, std::size_t end) {
            cv::Mat mask;
            for (std::size_t i = first; i < end; ++i) {
                const int at = slots[i];
                make(stamps_[i], cv::Point(at % SIDE - STAMP_REACH, at / SIDE - STAMP_REACH), mask);
            }
        });
    }

    /// The stamp of a segment from `a` to `b`, or null when that step has none.
    const Stamp* find(cv::Point a, cv::Point b) const {
        if (index_.empty()) return nullptr;
        const int at = slot(b - a);
        if (at < 0) return nullptr;
        const int i = index_[static_cast<std::size_t>(at)];
        return i < 0 ? nullptr : &stamps_[static_cast<std::size_t>(i)];
    }

private:
    static constexpr int SIDE = 2 * STAMP_REACH + 1;

    static int slot(cv::Point step) {
        if (std::abs(step.x) > STAMP_REACH || std::abs(step.y) > STAMP_REACH) return -1;
        return (step.y + STAMP_REACH) * SIDE + (step.x + STAMP_REACH);
    }

    /// Strokes the step from the middle of a mask wide enough that the stroke
    /// meets none of its edges, and reads the spans back.
    void make(Stamp& stamp, cv::Point step, cv::Mat& mask) const {
        const int margin = thickness_ / 2 + 4;
        const cv::Point from(margin + std::max(0, -step.x), margin + std::max(0, -step.y));
        mask.create(2 * margin + std::abs(step.y) + 1, 2 * margin + std::abs(step.x) + 1, CV_8UC1);
        mask.setTo(cv::Scalar(0));
        stroke_segment(mask, from, from + step, thickness_, cv::Scalar(1), cv::Point(0, 0));
        stamp.top = stamp.left = std::numeric_limits<int>::max();
        stamp.bottom = stamp.right = std::numeric_limits<int>::min();
        for (int y = 0; y < mask.rows; ++y) {
            const std::uint8_t* row = mask.ptr<std::uint8_t>(y);
            for (int x = 0; x < mask.cols;) {
                if (row[x] == 0) {
                    ++x;
                    continue;
                }
                int end = x;
                while (end < mask.cols && row[end] != 0) ++end;
                stamp.spans.push_back({y - from.y, x - from.x, end - from.x});
                stamp.top = std::min(stamp.top, y - from.y);
                stamp.bottom = std::max(stamp.bottom, y - from.y + 1);
                stamp.left = std::min(stamp.left, x - from.x);
                stamp.right = std::max(stamp.right, end - from.x);
                x = end;
            }
        }
        if (stamp.spans.empty()) {
            stamp.top = stamp.bottom = stamp.left = stamp.right = 0;
            return;
        }
        if (stamp.spans.size() != static_cast<std::size_t>(stamp.bottom - stamp.top)) return;
        for (std::size_t k = 0; k < stamp.spans.size(); ++k)
            if (stamp.spans[k].row != stamp.top + static_cast<int>(k)) return;
        for (const Stamp::Span& span : stamp.spans) {
            stamp.lefts.push_back(span.left);
            stamp.rights.push_back(span.right);
        }
    }

    int thickness_ = 1;
    std::vector<int> index_;  ///< stamp of each step, -1 for none
    std::vector<Stamp> stamps_;
};

/// The pixels of a band being painted: `rows` by `cols` indices of two bits
/// (0 white, 1 a roughing stroke, 2 any other stroke), four to a byte, the
/// leftmost in the highest bits. A later paint covers an earlier one.
struct BandPixels {
    cv::Mat packed;
    int rows = 0;
    int cols = 0;

    /// Pixels [left, right) of row y, within the band.
    void paint(int y, int left, int right, std::uint8_t label) {
        std::uint8_t* row = packed.ptr<std::uint8_t>(y);
        const auto pattern = static_cast<std::uint8_t>(0x55 * label);
        const int first = left >> 2;
        const int last = (right - 1) >> 2;
        // The bits of the pixels from place a to place b (0 to 3) of a byte.
        auto bits = [](int a, int b) { return static_cast<std::uint8_t>((0xFF >> (2 * a)) & (0xFF << (6 - 2 * b))); };
        auto put = [&](int at, std::uint8_t mask) {
            row[at] = static_cast<std::uint8_t>((row[at] & ~mask) | (pattern & mask));
        };
        if (first == last) {
            put(first, bits(left & 3, (right - 1) & 3));
            return;
        }
        put(first, bits(left & 3, 3));
        if (last > first + 1) std::memset(row + first + 1, pattern, static_cast<std::size_t>(last - first - 1));
        put(last, bits(0, (right - 1) & 3));
    }
    void set(int y, int x, std::uint8_t label) {
        std::uint8_t& byte = packed.ptr<std::uint8_t>(y)[x >> 2];
        const int shift = 6 - 2 * (x & 3);
        byte = static_cast<std::uint8_t>((byte & ~(3 << shift)) | (label << shift));
    }
};

/// A segment of a stroke left to the drawing library.
struct DrawnSegment {
    cv::Point a;
    cv::Point b;
};

/// Paints the labels of one band (its rows by the columns of its box, the
/// picture's pixel `origin` at their top left) with what the piece's stroke
/// paints there: a segment whose stamp lies wholly within the picture from its
/// stamp; any other one is added to `drawn`.
void paint_piece(BandPixels& labels, const std::vector<cv::Point>& pixels, const StrokePiece& piece,
                 const StampBook& stamps, std::uint8_t label, cv::Point origin, const CoverageMapSize& size,
                 std::vector<DrawnSegment>& drawn, std::vector<std::pair<int, int>>& open) {
    // The segments of a piece overlap from one to the next, so each row keeps
    // the span it is painting open and widens it while the next segment's span
    // meets it; a span that does not meet it closes it (the open one is
    // painted) and opens in its place.
    const int first_row = std::max(0, piece.top - origin.y);
    const int end_row = std::max(first_row, std::min(labels.rows, piece.bottom + 1 - origin.y));
    constexpr std::pair<int, int> NONE{0, 0};
    open.assign(static_cast<std::size_t>(end_row - first_row), NONE);
    auto paint = [&](int y, std::pair<int, int> span) {
        if (span.first < span.second) labels.paint(y, span.first, span.second, label);
    };
    for (int k = 0; k + 1 < piece.count; ++k) {
        const cv::Point a = pixels[piece.first + k];
        const cv::Point b = pixels[piece.first + k + 1];
        const Stamp* stamp = stamps.find(a, b);
        if (stamp == nullptr || a.x + stamp->left < 0 || a.x + stamp->right > size.width_px ||
            a.y + stamp->top < 0 || a.y + stamp->bottom > size.height_px) {
            drawn.push_back({a, b});
            continue;
        }
        const int dx = a.x - origin.x;
        const int dy = a.y - origin.y;
        if (!stamp->lefts.empty() && dy + stamp->top >= first_row && dy + stamp->bottom <= end_row &&
            dx + stamp->left >= 0 && dx + stamp->right <= labels.cols) {
            // One span a row, all within the piece's rows and the band's
            // columns: no clipping.
            const int rows = stamp->bottom - stamp->top;
            const int y0 = dy + stamp->top;
            std::pair<int, int>* row_open = open.data() + (y0 - first_row);
            const int* lefts = stamp->lefts.data();
            const int* rights = stamp->rights.data();
            for (int r = 0; r < rows; ++r) {
                const int left = dx + lefts[r];
                const int right = dx + rights[r];
                std::pair<int, int>& now = row_open[r];
                if (left <= now.second && right >= now.first) {
                    now.first = std::min(now.first, left);
                    now.second = std::max(now.second, right);
                } else {
                    paint(y0 + r, now);
                    now = {left, right};
                }
            }
            continue;
        }
        if (dy + stamp->bottom <= 0 || dy + stamp->top >= labels.rows) continue;
        for (const Stamp::Span& span : stamp->spans) {
            const int y = dy + span.row;
            if (y < 0) continue;
            if (y >= labels.rows) break;
            const int left = std::max(0, dx + span.left);
            const int right = std::min(labels.cols, dx + span.right);
            if (left >= right) continue;
            if (y < first_row || y >= end_row) {
                // Beyond the rows the piece's box gives it (which hold its
                // stroke): painted at once all the same.
                paint(y, {left, right});
                continue;
            }
            std::pair<int, int>& now = open[static_cast<std::size_t>(y - first_row)];
            if (left <= now.second && right >= now.first) {
                now.first = std::min(now.first, left);
                now.second = std::max(now.second, right);
            } else {
                paint(y, now);
                now = {left, right};
            }
        }
    }
    for (int y = first_row; y < end_row; ++y) paint(y, open[static_cast<std::size_t>(y - first_row)]);
}

/// Paints the labels of a band with the segments left to the drawing library.
///
/// The drawing library rasterises in fixed point from integer pixel positions,
/// so a stroke moved by whole rows and columns paints the same pixels moved
/// alike, as long as it is not clipped at a border the whole picture does not
/// have. The segments are therefore stroked into a mask that spans their rows
/// (within the picture) and the columns of the band's box, which hold every
/// pixel of the pieces they come from, and the band's rows are taken from it.
void paint_drawn(BandPixels& labels, const std::vector<DrawnSegment>& drawn, int thickness, std::uint8_t label,
                 cv::Point origin, const CoverageMapSize& size, cv::Mat& mask) {
    if (drawn.empty()) return;
    const int margin = thickness / 2 + 3;
    int top = origin.y, bottom = origin.y + labels.rows;
    for (const DrawnSegment& s : drawn) {
        top = std::min(top, std::max(0, std::min(s.a.y, s.b.y) - margin));
        bottom = std::max(bottom, std::min(size.height_px, std::max(s.a.y, s.b.y) + margin + 1));
    }
    mask.create(bottom - top, labels.cols, CV_8UC1);
    mask.setTo(cv::Scalar(0));
    for (const DrawnSegment& s : drawn) stroke_segment(mask, s.a, s.b, thickness, cv::Scalar(1), {origin.x, top});
    for (int y = 0; y < labels.rows; ++y) {
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y + origin.y - top);
        for (int x = 0; x < labels.cols; ++x)
            if (m[x] != 0) labels.set(y, x, label);
    }
}

/// The pieces of one colour sorted for painting: those short enough for a
/// band's mask by band, and the tall ones.
struct SortedStrokes {
    std::vector<std::vector<std::size_t>> in_band;
    std::vector<std::size_t> tall;
};

SortedStrokes sort_strokes(const StrokeSet& set, const BandLayout& bands, const CoverageMapSize& size) {
    SortedStrokes sorted;
    sorted.in_band.resize(static_cast<std::size_t>(bands.count));
    for (std::size_t i = 0; i < set.pieces.size(); ++i) {
        const StrokePiece& piece = set.pieces[i];
        if (piece.bottom < 0 || piece.top >= size.height_px || piece.right < 0 || piece.left >= size.width_px)
            continue;
        if (piece.bottom - piece.top + 1 > bands.reach) {
            sorted.tall.push_back(i);
            continue;
        }
        const int first = std::max(0, piece.top) / bands.rows;
        const int last = std::min(size.height_px - 1, piece.bottom) / bands.rows;
        for (int b = first; b <= last && b < bands.count; ++b) sorted.in_band[static_cast<std::size_t>(b)].push_back(i);
    }
    return sorted;
}

/// What the tall pieces paint, on one mask of the whole picture: 1 where only
/// roughing strokes pass, 3 where any other stroke passes (drawn after them).
/// Empty when there is no tall piece.
constexpr std::uint8_t TALL_ROUGH = 1;
constexpr std::uint8_t TALL_FINISH = 3;

cv::Mat tall_strokes(const std::vector<cv::Point>& pixels, const StrokeSet* const sets[2],
                     const SortedStrokes* const sorted[2], const CoverageMapSize& size) {
    cv::Mat mask;
    if (sorted[0]->tall.empty() && sorted[1]->tall.empty()) return mask;
    mask.create(size.height_px, size.width_px, CV_8UC1);
    mask.setTo(cv::Scalar(0));
    for (int c = 0; c < 2; ++c)
        for (std::size_t i : sorted[c]->tall)
            stroke(mask, pixels, sets[c]->pieces[i], sets[c]->thickness, cv::Scalar(c == 0 ? TALL_ROUGH : TALL_FINISH),
                   cv::Point(0, 0));
    return mask;
}

/// The labels of `count` pixels from their packed indices.
void unpack_indices(const std::uint8_t* packed, int count, std::uint8_t* labels) {
    for (int x = 0; x < count; ++x) labels[x] = (packed[x >> 2] >> (6 - 2 * (x & 3))) & 3;
}

/// The labels of the pixels in a band that its strokes paint.
constexpr std::uint8_t ROUGH_LABEL = 1;
constexpr std::uint8_t FINISH_LABEL = 2;

/// Labels the pixels of band `b` within its box: roughing strokes, then every
/// other stroke over them. The short pieces that reach the band paint it from
/// their stamps (or through the drawing library, segment by segment, where a
/// step has no stamp or its stamp meets the picture's edge); the tall pieces
/// come from the mask of the whole picture they are stroked on. Strokes of one
/// colour paint the same pixels in any order.
void label_band(CoveragePicture::Box& box, std::size_t b, const std::vector<cv::Point>& pixels,
                const StrokeSet* const sets[2], const SortedStrokes* const sorted[2], const StampBook* const stamps[2],
                const cv::Mat& tall, const BandLayout& bands, const CoverageMapSize& size, cv::Mat& mask,
                std::vector<DrawnSegment>& drawn, std::vector<std::pair<int, int>>& open) {
    const int row0 = static_cast<int>(b) * bands.rows;
    const int row1 = std::min(size.height_px, row0 + bands.rows);
    BandPixels labels;
    labels.rows = row1 - row0;
    labels.cols = box.right - box.left;
    labels.packed = cv::Mat::zeros(labels.rows, (labels.cols + 3) / 4, CV_8UC1);
    const cv::Point origin(box.left, row0);
    for (int c = 0; c < 2; ++c) {
        const std::uint8_t label = c == 0 ? ROUGH_LABEL : FINISH_LABEL;
        drawn.clear();
        for (std::size_t i : sorted[c]->in_band[b])
            paint_piece(labels, pixels, sets[c]->pieces[i], *stamps[c], label, origin, size, drawn, open);
        paint_drawn(labels, drawn, sets[c]->thickness, label, origin, size, mask);
        if (tall.empty()) continue;
        for (int y = row0; y < row1; ++y) {
            const std::uint8_t* m = tall.ptr<std::uint8_t>(y);
            for (int x = box.left; x < box.right; ++x)
                if (c == 0 ? m[x] != 0 : m[x] == TALL_FINISH) labels.set(y - row0, x - box.left, label);
        }
    }
    box.indices = labels.packed;
}

}  // namespace

std::optional<CoveragePicture> draw_coverage_map(const std::vector<CoverageRun>& runs, double rough_tool_diam,
                                                 double finish_tool_diam, double padding_mm, double pixels_per_mm,
                                                 std::int64_t max_pixels) {
    if (runs.empty()) return std::nullopt;
    const PlanBounds b = plan_bounds(runs);
    if (b.min_x == std::numeric_limits<double>::infinity()) return std::nullopt;

    const double width_mm = (b.max_x - b.min_x) + 2 * padding_mm;
    const double height_mm = (b.max_y - b.min_y) + 2 * padding_mm;
    const CoverageMapSize size = coverage_map_size(width_mm, height_mm, pixels_per_mm, max_pixels);
    const double scale = size.pixels_per_mm;

    StrokeSet rough;
    StrokeSet finish;
    rough.thickness = stroke_thickness(rough_tool_diam, scale, size);
    finish.thickness = stroke_thickness(finish_tool_diam, scale, size);

    const double left = b.min_x - padding_mm;
    const double top = b.max_y + padding_mm;
    auto to_pixel = [&](double x, double y) {
        return cv::Point(static_cast<int>(std::trunc((x - left) * scale)),
                         static_cast<int>(std::trunc((top - y) * scale)));
    };

    // Where each run's pixel points and pieces go: a lone point is where the
    // tool plunged, stroked as a run of zero length so that it shows as a dot
    // of the tool's width.
    std::vector<std::size_t> pixel_at(runs.size() + 1, 0);
    std::vector<std::size_t> piece_at(runs.size() + 1, 0);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t n = runs[r].points.size();
        const std::size_t drawn = n == 1 ? 2 : n;
        pixel_at[r + 1] = pixel_at[r] + drawn;
        piece_at[r + 1] = piece_at[r] + (drawn < 2 ? 0 : (drawn - 2) / PIECE_SEGMENTS + 1);
    }
    std::vector<cv::Point> pixels(pixel_at.back());
    std::vector<StrokePiece> pieces(piece_at.back());
    parallel_pieces(runs.size(), 256, [&](std::size_t first_run, std::size_t end_run) {
        for (std::size_t r = first_run; r < end_run; ++r) {
            const CoverageRun& run = runs[r];
            if (run.points.empty()) continue;
            std::size_t k = pixel_at[r];
            for (const auto& p : run.points) pixels[k++] = to_pixel(p.x, p.y);
            if (run.points.size() == 1) {
                pixels[k] = pixels[k - 1];
                ++k;
            }
            stroke_pieces(pixels, pixel_at[r], k, run.rough ? rough.thickness : finish.thickness,
                          &pieces[piece_at[r]]);
        }
    });
    // Roughing runs are drawn first, then every other run over them: a pixel
    // that any finishing run passes is blue, else green where a roughing run
    // passes. Within a colour the order of the runs does not matter.
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::vector<StrokePiece>& set = runs[r].rough ? rough.pieces : finish.pieces;
        set.insert(set.end(), pieces.begin() + static_cast<std::ptrdiff_t>(piece_at[r]),
                   pieces.begin() + static_cast<std::ptrdiff_t>(piece_at[r + 1]));
    }
    pieces = {};

    CoveragePicture picture;
    picture.size = size;
    const std::size_t threads = parallel_width();
    BandLayout bands;
    bands.rows = std::max(256, static_cast<int>((static_cast<std::size_t>(size.height_px) + 4 * threads - 1) /
                                               (4 * threads)));
    bands.reach = std::max(bands.rows, 256);
    bands.count = (size.height_px + bands.rows - 1) / bands.rows;
    picture.band_rows = bands.rows;
    picture.bands.resize(static_cast<std::size_t>(bands.count));
    const SortedStrokes rough_sorted = sort_strokes(rough, bands, size);
    const SortedStrokes finish_sorted = sort_strokes(finish, bands, size);
    const StrokeSet* const sets[2] = {&rough, &finish};
    const SortedStrokes* const sorted_sets[2] = {&rough_sorted, &finish_sorted};
    const int height = size.height_px;
    const cv::Mat tall = tall_strokes(pixels, sets, sorted_sets, size);
    const StampBook rough_stamps(pixels, rough.pieces, rough.thickness);
    const StampBook finish_stamps(pixels, finish.pieces, finish.thickness);
    const StampBook* const stamps[2] = {&rough_stamps, &finish_stamps};
    parallel_pieces(static_cast<std::size_t>(bands.count), 1, [&](std::size_t first_band, std::size_t end_band) {
        cv::Mat mask;
        std::vector<DrawnSegment> drawn;
        std::vector<std::pair<int, int>> open;
        for (std::size_t b = first_band; b < end_band; ++b) {
            const int row0 = static_cast<int>(b) * bands.rows;
            const int row1 = std::min(height, row0 + bands.rows);
            // The box: the columns of every piece that reaches the band.
            int left = size.width_px, right = 0;
            auto widen = [&](const StrokePiece& piece) {
                left = std::min(left, std::max(0, piece.left));
                right = std::max(right, std::min(size.width_px, piece.right + 1));
            };
            for (const auto* sorted : {&rough_sorted, &finish_sorted}) {
                const StrokeSet& set = sorted == &rough_sorted ? rough : finish;
                for (std::size_t i : sorted->in_band[b]) widen(set.pieces[i]);
                for (std::size_t i : sorted->tall)
                    if (set.pieces[i].bottom >= row0 && set.pieces[i].top < row1) widen(set.pieces[i]);
            }
            if (left >= right) continue;
            CoveragePicture::Box& box = picture.bands[b];
            // Whole bytes of indices from the box's left on.
            box.left = left & ~3;
            box.right = right;
            label_band(box, b, pixels, sets, sorted_sets, stamps, tall, bands, size, mask, drawn, open);
        }
    });
    return picture;
}

const std::uint8_t* CoveragePicture::row(int y, std::vector<std::uint8_t>& buffer, int& repeats) const {
    const std::size_t width = static_cast<std::size_t>(size.width_px);
    const auto band = static_cast<std::size_t>(y / band_rows);
    const Box& box = bands[band];
    if (box.indices.empty()) {
        // White up to the next band with a box.
        std::size_t next = band + 1;
        while (next < bands.size() && bands[next].indices.empty()) ++next;
        repeats = std::min(size.height_px, static_cast<int>(next) * band_rows) - y;
        buffer.assign(3 * width, 255);
        return buffer.data();
    }
    repeats = 1;
    buffer.assign(3 * width, 255);
    std::vector<std::uint8_t> unpacked(static_cast<std::size_t>(box.right - box.left));
    unpack_indices(box.indices.ptr<std::uint8_t>(y - static_cast<int>(band) * band_rows), box.right - box.left,
                   unpacked.data());
    const std::uint8_t* labels = unpacked.data();
    const auto& g = COVERAGE_COLOR_ROUGH;
    const auto& f = COVERAGE_COLOR_FINISH;
    for (int x = box.left; x < box.right; ++x) {
        // Eight white pixels at a time where the box is blank.
        std::uint64_t eight = 1;
        if (x + 8 <= box.right) std::memcpy(&eight, labels + (x - box.left), 8);
        if (eight == 0) {
            x += 7;
            continue;
        }
        const std::uint8_t label = labels[x - box.left];
        if (label == 0) continue;
        const auto& colour = label == ROUGH_LABEL ? g : f;
        std::uint8_t* out = &buffer[3 * static_cast<std::size_t>(x)];
        out[0] = static_cast<std::uint8_t>(colour[0]);
        out[1] = static_cast<std::uint8_t>(colour[1]);
        out[2] = static_cast<std::uint8_t>(colour[2]);
    }
    return buffer.data();
}

const std::uint8_t* CoveragePicture::indices(int y, std::vector<std::uint8_t>& buffer, int& repeats) const {
    const std::size_t bytes = (static_cast<std::size_t>(size.width_px) + 3) / 4;
    const auto band = static_cast<std::size_t>(y / band_rows);
    const Box& box = bands[band];
    buffer.assign(bytes, 0);
    if (box.indices.empty()) {
        std::size_t next = band + 1;
        while (next < bands.size() && bands[next].indices.empty()) ++next;
        repeats = std::min(size.height_px, static_cast<int>(next) * band_rows) - y;
        return buffer.data();
    }
    repeats = 1;
    const std::uint8_t* packed = box.indices.ptr<std::uint8_t>(y - static_cast<int>(band) * band_rows);
    std::memcpy(buffer.data() + box.left / 4, packed, static_cast<std::size_t>(box.indices.cols));
    return buffer.data();
}

void CoveragePicture::runs(int y, PixelRuns& runs, int& repeats) const {
    const auto band = static_cast<std::size_t>(y / band_rows);
    const Box& box = bands[band];
    const std::array<std::uint8_t, 3> white{255, 255, 255};
    const auto& g = COVERAGE_COLOR_ROUGH;
    const auto& f = COVERAGE_COLOR_FINISH;
    const std::array<std::array<std::uint8_t, 3>, 3> colour_of = {
        white,
        std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(g[0]), static_cast<std::uint8_t>(g[1]),
                                    static_cast<std::uint8_t>(g[2])},
        std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1]),
                                    static_cast<std::uint8_t>(f[2])}};
    runs.colours.assign(1, white);
    runs.ends.assign(1, size.width_px);
    if (box.indices.empty()) {
        std::size_t next = band + 1;
        while (next < bands.size() && bands[next].indices.empty()) ++next;
        repeats = std::min(size.height_px, static_cast<int>(next) * band_rows) - y;
        return;
    }
    repeats = 1;
    runs.colours.clear();
    runs.ends.clear();
    const int width = box.right - box.left;
    std::vector<std::uint8_t> unpacked(static_cast<std::size_t>(width));
    unpack_indices(box.indices.ptr<std::uint8_t>(y - static_cast<int>(band) * band_rows), width, unpacked.data());
    const std::uint8_t* labels = unpacked.data();
    std::uint8_t current = 0;  // the label of the run open at x
    int x = 0;
    while (x < width) {
        // The end of the stretch of `current`, eight labels at a time where it goes on.
        const std::uint64_t same = 0x0101010101010101ull * current;
        int end = x;
        while (end + 8 <= width) {
            std::uint64_t eight;
            std::memcpy(&eight, labels + end, 8);
            if (eight != same) break;
            end += 8;
        }
        while (end < width && labels[end] == current) ++end;
        if (end > x || runs.colours.empty()) {
            runs.colours.push_back(colour_of[current]);
            runs.ends.push_back(box.left + end);
        }
        if (end < width) current = labels[end];
        x = end;
    }
    // The white after the box joins the last run when that one is white.
    if (runs.colours.back() == white) runs.ends.back() = size.width_px;
    else {
        runs.colours.push_back(white);
        runs.ends.push_back(size.width_px);
    }
}

cv::Mat CoveragePicture::whole() const {
    cv::Mat image(size.height_px, size.width_px, CV_8UC3);
    std::vector<std::uint8_t> buffer;
    for (int y = 0; y < size.height_px; ++y) {
        int repeats = 1;
        const std::uint8_t* row_pixels = row(y, buffer, repeats);
        std::copy(row_pixels, row_pixels + 3 * static_cast<std::size_t>(size.width_px), image.ptr<std::uint8_t>(y));
    }
    return image;
}

std::optional<CoveragePicture> draw_coverage_map(const std::vector<PathSegment>& segments, double rough_tool_diam,
                                                 double finish_tool_diam, double padding_mm, double pixels_per_mm,
                                                 std::int64_t max_pixels) {
    std::vector<CoverageRun> runs;
    runs.reserve(segments.size());
    for (const PathSegment& segment : segments) runs.push_back({segment.points, segment.cut_type == "rough"});
    return draw_coverage_map(runs, rough_tool_diam, finish_tool_diam, padding_mm, pixels_per_mm, max_pixels);
}

std::string encode_coverage_map(const CoveragePicture& picture, const std::string& output_path) {
    const std::string ext = coverage_map_extension(output_path);
    std::string lower = ext;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::uint8_t> buffer;
    const PictureRows rows = [&](int y, int& repeats) { return picture.row(y, buffer, repeats); };
    if (lower == ".png") {
        // Three colours: the picture is stored as indices of two bits into
        // them, which every decoder reads back as the same colours.
        const auto& g = COVERAGE_COLOR_ROUGH;
        const auto& f = COVERAGE_COLOR_FINISH;
        const std::array<std::array<std::uint8_t, 3>, 3> palette = {
            std::array<std::uint8_t, 3>{255, 255, 255}, std::array<std::uint8_t, 3>{g[2], g[1], g[0]},
            std::array<std::uint8_t, 3>{f[2], f[1], f[0]}};
        return encode_png_palette_rows(picture.size.width_px, picture.size.height_px, palette, 2,
                                       [&](int y, int& repeats) { return picture.indices(y, buffer, repeats); });
    }
    if (lower == ".jpg" || lower == ".jpeg" || lower == ".jpe")
        return encode_jpeg_bgr_rows(picture.size.width_px, picture.size.height_px, rows);
    throw ValueError("Failed to encode coverage map as " + ext);
}

void save_coverage_map(const std::string& encoded, const std::string& output_path, const CoverageMapSize& size,
                       std::int64_t max_pixels) {
    write_text_file(output_path, encoded);
    std::string line = "Coverage map saved to: " + output_path;
    if (size.scaled_down) {
        line += " (scaled down to " + format_fixed(size.pixels_per_mm, 4) + " pixels per mm to stay within " +
                std::to_string(max_pixels) + " pixels)";
    }
    std::cout << line << std::endl;
}

void generate_coverage_map(const std::vector<PathSegment>& segments, const std::string& output_path,
                           double rough_tool_diam, double finish_tool_diam, double padding_mm,
                           double pixels_per_mm, std::int64_t max_pixels) {
    std::optional<CoveragePicture> picture =
        draw_coverage_map(segments, rough_tool_diam, finish_tool_diam, padding_mm, pixels_per_mm, max_pixels);
    if (!picture) return;
    const std::string encoded = encode_coverage_map(*picture, output_path);
    const CoverageMapSize size = picture->size;
    picture.reset();
    save_coverage_map(encoded, output_path, size, max_pixels);
}

}  // namespace ormavex
