#include "platform/svg/svg_document.h"

#include "utils/errors.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <set>
#include <unordered_map>

namespace ormavex::svg {

namespace {

constexpr double PI = std::numbers::pi;
constexpr const char* SVG_NS = "http://www.w3.org/2000/svg";
constexpr const char* XLINK_NS = "http://www.w3.org/1999/xlink";
constexpr const char* XML_NS = "http://www.w3.org/XML/1998/namespace";

bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// Reads numbers, flags and separators of SVG attribute micro-syntaxes.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    void advance() { ++pos_; }
    std::size_t pos() const { return pos_; }

    void skip_ws() {
        while (!at_end() && is_wsp(s_[pos_])) ++pos_;
    }
    /// White space, at most one comma, white space.
    void skip_comma_ws() {
        skip_ws();
        if (peek() == ',') {
            ++pos_;
            skip_ws();
        }
    }

    /// True when a number starts here.
    bool number_ahead() const {
        if (at_end()) return false;
        char c = s_[pos_];
        if (c >= '0' && c <= '9') return true;
        if (c == '.' || c == '+' || c == '-') {
            std::size_t p = pos_ + 1;
            if (c != '.' && p < s_.size() && s_[p] == '.') ++p;
            return p < s_.size() && s_[p] >= '0' && s_[p] <= '9';
        }
        return false;
    }

    /// SVG number: sign? (digits ('.' digits?)? | '.' digits) exponent?
    bool number(double& out) {
        std::size_t p = pos_;
        std::size_t start = p;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
        std::size_t digits_start = p;
        bool any = false;
        while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') { ++p; any = true; }
        if (p < s_.size() && s_[p] == '.') {
            std::size_t q = p + 1;
            bool frac = false;
            while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') { ++q; frac = true; }
            if (frac || any) {
                p = q;
                any = any || frac;
            }
        }
        if (!any) return false;
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            std::size_t exp_digits = q;
            while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') ++q;
            if (q > exp_digits) p = q;
        }
        // from_chars takes no leading '+'.
        std::size_t parse_from = (s_[start] == '+') ? digits_start : start;
        double v = 0.0;
        auto res = std::from_chars(s_.data() + parse_from, s_.data() + p, v, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            // Overflow reads as infinity, underflow as zero, like strtod.
            bool neg = s_[start] == '-';
            std::string_view txt = s_.substr(parse_from, p - parse_from);
            auto e = txt.find_first_of("eE");
            bool big = e != std::string_view::npos && txt.size() > e + 1 && txt[e + 1] != '-';
            v = big ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
        } else if (res.ec != std::errc()) {
            return false;
        }
        out = v;
        pos_ = p;
        return true;
    }

    /// An arc flag: a single '0' or '1', no separator needed after it.
    bool flag(bool& out) {
        char c = peek();
        if (c != '0' && c != '1') return false;
        out = c == '1';
        ++pos_;
        return true;
    }

    std::string_view rest() const { return s_.substr(std::min(pos_, s_.size())); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

double deg2rad(double d) { return d * PI / 180.0; }

/// Semi-axis lengths of the ellipse that a 2×2 matrix makes of the unit circle.
void singular_values(const double m[4], double& s1, double& s2) {
    double E = (m[0] + m[3]) / 2, F = (m[0] - m[3]) / 2;
    double G = (m[2] + m[1]) / 2, H = (m[2] - m[1]) / 2;
    double Q = std::hypot(E, H), R = std::hypot(F, G);
    s1 = Q + R;
    s2 = std::fabs(Q - R);
}

// 8-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr double GL_X[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                            0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
constexpr double GL_W[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                            0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

template <class F>
double integrate(F&& f, double a, double b, int pieces) {
    double total = 0.0;
    double h = (b - a) / pieces;
    for (int i = 0; i < pieces; ++i) {
        double lo = a + h * i, hi = lo + h;
        double mid = (lo + hi) / 2, half = (hi - lo) / 2;
        double s = 0.0;
        for (int k = 0; k < 8; ++k) s += GL_W[k] * f(mid + half * GL_X[k]);
        total += s * half;
    }
    return total;
}

}  // namespace

// ---------------------------------------------------------------- Matrix

Matrix Matrix::rotate(double degrees) {
    double r = deg2rad(degrees);
    double cs = std::cos(r), sn = std::sin(r);
    return {cs, sn, -sn, cs, 0, 0};
}

Matrix Matrix::skew_x(double degrees) { return {1, 0, std::tan(deg2rad(degrees)), 1, 0, 0}; }
Matrix Matrix::skew_y(double degrees) { return {1, std::tan(deg2rad(degrees)), 0, 1, 0, 0}; }

Matrix Matrix::operator*(const Matrix& m) const {
    return {a * m.a + c * m.b,       b * m.a + d * m.b,       a * m.c + c * m.d,
            b * m.c + d * m.d,       a * m.e + c * m.f + e,   b * m.e + d * m.f + f};
}

Matrix Matrix::parse(std::string_view text) {
    // An invalid transform list makes the whole attribute void (identity).
    Scanner sc(text);
    Matrix result;
    sc.skip_ws();
    while (!sc.at_end()) {
        std::string name;
        while (!sc.at_end() && std::isalpha(static_cast<unsigned char>(sc.peek()))) {
            name += sc.peek();
            sc.advance();
        }
        sc.skip_ws();
        if (name.empty() || sc.peek() != '(') return Matrix{};
        sc.advance();
        std::vector<double> args;
        sc.skip_ws();
        while (sc.peek() != ')') {
            double v;
            if (!sc.number(v)) return Matrix{};
            args.push_back(v);
            if (args.size() > 6) return Matrix{};
            sc.skip_comma_ws();
        }
        sc.advance();  // ')'
        Matrix m;
        std::size_t n = args.size();
        if (name == "matrix" && n == 6) {
            m = {args[0], args[1], args[2], args[3], args[4], args[5]};
        } else if (name == "translate" && (n == 1 || n == 2)) {
            m = translate(args[0], n == 2 ? args[1] : 0.0);
        } else if (name == "scale" && (n == 1 || n == 2)) {
            m = scale(args[0], n == 2 ? args[1] : args[0]);
        } else if (name == "rotate" && (n == 1 || n == 3)) {
            m = rotate(args[0]);
            if (n == 3) m = translate(args[1], args[2]) * m * translate(-args[1], -args[2]);
        } else if (name == "skewX" && n == 1) {
            m = skew_x(args[0]);
        } else if (name == "skewY" && n == 1) {
            m = skew_y(args[0]);
        } else {
            return Matrix{};
        }
        result = result * m;
        sc.skip_comma_ws();
    }
    return result;
}

// ---------------------------------------------------------------- Segments

const char* segment_kind_name(SegmentKind kind) {
    switch (kind) {
        case SegmentKind::Move: return "Move";
        case SegmentKind::Line: return "Line";
        case SegmentKind::CubicBezier: return "CubicBezier";
        case SegmentKind::QuadraticBezier: return "QuadraticBezier";
        case SegmentKind::Arc: return "Arc";
        case SegmentKind::Close: return "Close";
    }
    return "Unknown";
}

Segment Segment::move(Point to) {
    Segment s;
    s.kind = SegmentKind::Move;
    s.start = to;
    s.end = to;
    return s;
}

Segment Segment::line(Point from, Point to) {
    Segment s;
    s.kind = SegmentKind::Line;
    s.start = from;
    s.end = to;
    return s;
}

Segment Segment::cubic(Point from, Point c1, Point c2, Point to) {
    Segment s;
    s.kind = SegmentKind::CubicBezier;
    s.start = from;
    s.control1 = c1;
    s.control2 = c2;
    s.end = to;
    return s;
}

Segment Segment::quadratic(Point from, Point c, Point to) {
    Segment s;
    s.kind = SegmentKind::QuadraticBezier;
    s.start = from;
    s.control = c;
    s.end = to;
    return s;
}

Segment Segment::close(Point from, Point to) {
    Segment s;
    s.kind = SegmentKind::Close;
    s.start = from;
    s.end = to;
    return s;
}

Segment Segment::arc_centre(Point centre, const double axes[4], double theta, double delta) {
    Segment s;
    s.kind = SegmentKind::Arc;
    s.centre = centre;
    std::copy(axes, axes + 4, s.axes);
    s.theta = theta;
    s.delta = delta;
    singular_values(s.axes, s.rx, s.ry);
    s.start = s.arc_point(0.0);
    s.end = s.arc_point(1.0);
    return s;
}

std::optional<Segment> Segment::arc_endpoints(Point from, double rx, double ry, double rotation_deg,
                                              bool large_arc, bool sweep, Point to) {
    if (from == to) return std::nullopt;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0.0 || ry == 0.0 || !std::isfinite(rx) || !std::isfinite(ry)) return line(from, to);
    double phi = deg2rad(std::fmod(rotation_deg, 360.0));
    double cs = std::cos(phi), sn = std::sin(phi);
    double dx2 = (from.x - to.x) / 2, dy2 = (from.y - to.y) / 2;
    double x1p = cs * dx2 + sn * dy2;
    double y1p = -sn * dx2 + cs * dy2;
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1.0) {
        double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    double rx2 = rx * rx, ry2 = ry * ry;
    double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
    double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    if (large_arc == sweep) coef = -coef;
    double cxp = coef * rx * y1p / ry;
    double cyp = -coef * ry * x1p / rx;
    Point centre{cs * cxp - sn * cyp + (from.x + to.x) / 2, sn * cxp + cs * cyp + (from.y + to.y) / 2};
    double t1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    double t2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double dt = std::fmod(t2 - t1, 2 * PI);
    if (sweep && dt < 0) dt += 2 * PI;
    if (!sweep && dt > 0) dt -= 2 * PI;
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(dt)) return line(from, to);
    Segment s;
    s.kind = SegmentKind::Arc;
    s.centre = centre;
    s.axes[0] = cs * rx;
    s.axes[1] = -sn * ry;
    s.axes[2] = sn * rx;
    s.axes[3] = cs * ry;
    s.theta = t1;
    s.delta = dt;
    s.rx = rx;
    s.ry = ry;
    s.start = from;
    s.end = to;
    return s;
}

Point Segment::arc_point(double t) const {
    double th = theta + t * delta;
    double cs = std::cos(th), sn = std::sin(th);
    return {centre.x + axes[0] * cs + axes[1] * sn, centre.y + axes[2] * cs + axes[3] * sn};
}

std::vector<Point> Segment::npoint(const std::vector<double>& ts) const {
    std::vector<Point> out;
    out.reserve(ts.size());
    for (double t : ts) {
        // The ends are the segment's own end points, so rings close exactly.
        if (t == 0.0) out.push_back(start);
        else if (t == 1.0) out.push_back(end);
        else out.push_back(arc_point(t));
    }
    return out;
}

double Segment::length() const {
    auto dist = [](Point p, Point q) { return std::hypot(q.x - p.x, q.y - p.y); };
    switch (kind) {
        case SegmentKind::Move: return 0.0;
        case SegmentKind::Line:
        case SegmentKind::Close: return dist(start, end);
        case SegmentKind::Arc: {
            double ad = std::fabs(delta);
            // A circle (orthogonal axes of equal length) has an exact length.
            double r1 = std::hypot(axes[0], axes[2]), r2 = std::hypot(axes[1], axes[3]);
            bool orthogonal = axes[0] * axes[1] + axes[2] * axes[3] == 0.0;
            if (orthogonal && r1 == r2) return r1 * ad;
            if (!(ad > 0) || !std::isfinite(ad)) return 0.0;
            int pieces = std::max(1, static_cast<int>(std::ceil(ad / (PI / 16))));
            auto speed = [&](double th) {
                double cs = std::cos(th), sn = std::sin(th);
                return std::hypot(-axes[0] * sn + axes[1] * cs, -axes[2] * sn + axes[3] * cs);
            };
            return integrate(speed, theta, theta + ad * (delta < 0 ? -1 : 1), pieces) * (delta < 0 ? -1 : 1);
        }
        case SegmentKind::CubicBezier: {
            auto speed = [&](double t) {
                double u = 1 - t;
                double dx = 3 * u * u * (control1.x - start.x) + 6 * u * t * (control2.x - control1.x) +
                            3 * t * t * (end.x - control2.x);
                double dy = 3 * u * u * (control1.y - start.y) + 6 * u * t * (control2.y - control1.y) +
                            3 * t * t * (end.y - control2.y);
                return std::hypot(dx, dy);
            };
            return integrate(speed, 0.0, 1.0, 16);
        }
        case SegmentKind::QuadraticBezier: {
            auto speed = [&](double t) {
                double dx = 2 * (1 - t) * (control.x - start.x) + 2 * t * (end.x - control.x);
                double dy = 2 * (1 - t) * (control.y - start.y) + 2 * t * (end.y - control.y);
                return std::hypot(dx, dy);
            };
            return integrate(speed, 0.0, 1.0, 16);
        }
    }
    return 0.0;
}

Segment Segment::transformed(const Matrix& m) const {
    Segment s = *this;
    s.start = m.apply(start);
    s.end = m.apply(end);
    s.control1 = m.apply(control1);
    s.control2 = m.apply(control2);
    s.control = m.apply(control);
    if (kind == SegmentKind::Arc) {
        s.centre = m.apply(centre);
        s.axes[0] = m.a * axes[0] + m.c * axes[2];
        s.axes[1] = m.a * axes[1] + m.c * axes[3];
        s.axes[2] = m.b * axes[0] + m.d * axes[2];
        s.axes[3] = m.b * axes[1] + m.d * axes[3];
        bool similarity = (m.a == m.d && m.b == -m.c) || (m.a == -m.d && m.b == m.c);
        if (similarity) {
            double k = std::sqrt(std::fabs(m.determinant()));
            s.rx = rx * k;
            s.ry = ry * k;
        } else {
            singular_values(s.axes, s.rx, s.ry);
        }
    }
    return s;
}

// ---------------------------------------------------------------- Path data

Path Path::parse(std::string_view d) {
    Path path;
    auto& segs = path.segments;
    // About one segment per 16 characters of path data ("L12.5 40.25 " is 12):
    // a path of millions of segments is then not copied as it grows.
    segs.reserve(d.size() / 16);
    Scanner sc(d);
    Point cur{0, 0}, subpath_start{0, 0};
    char cmd = 0;
    char prev_cmd = 0;
    Point last_cubic_ctrl{0, 0}, last_quad_ctrl{0, 0};
    bool need_move = false;  // after a close, a drawing command first reopens a subpath
    bool started = false;

    auto read = [&](double* out, int n) {
        for (int i = 0; i < n; ++i) {
            sc.skip_comma_ws();
            if (!sc.number(out[i])) return false;
        }
        return true;
    };
    auto reopen = [&]() {
        if (need_move) {
            segs.push_back(Segment::move(cur));
            need_move = false;
        }
    };

    sc.skip_ws();
    while (true) {
        sc.skip_comma_ws();
        if (sc.at_end()) break;
        char c = sc.peek();
        if (std::isalpha(static_cast<unsigned char>(c))) {
            cmd = c;
            sc.advance();
        } else if (cmd != 0 && sc.number_ahead()) {
            // Implicit repeat; a repeated moveto is a lineto.
            if (cmd == 'M') cmd = 'L';
            else if (cmd == 'm') cmd = 'l';
            else if (cmd == 'Z' || cmd == 'z') break;
        } else {
            break;
        }
        if (!started && cmd != 'M' && cmd != 'm') break;  // path data must begin with a moveto
        bool rel = std::islower(static_cast<unsigned char>(cmd)) != 0;
        double ox = rel ? cur.x : 0.0, oy = rel ? cur.y : 0.0;
        double v[7];
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
        switch (upper) {
            case 'M': {
                if (!read(v, 2)) return path;
                cur = {ox + v[0], oy + v[1]};
                subpath_start = cur;
                segs.push_back(Segment::move(cur));
                need_move = false;
                started = true;
                break;
            }
            case 'L': {
                if (!read(v, 2)) return path;
                reopen();
                Point to{ox + v[0], oy + v[1]};
                segs.push_back(Segment::line(cur, to));
                cur = to;
                break;
            }
            case 'H': {
                if (!read(v, 1)) return path;
                reopen();
                Point to{ox + v[0], cur.y};
                segs.push_back(Segment::line(cur, to));
                cur = to;
                break;
            }
            case 'V': {
                if (!read(v, 1)) return path;
                reopen();
                Point to{cur.x, oy + v[0]};
                segs.push_back(Segment::line(cur, to));
                cur = to;
                break;
            }
            case 'C': {
                if (!read(v, 6)) return path;
                reopen();
                Point c1{ox + v[0], oy + v[1]}, c2{ox + v[2], oy + v[3]}, to{ox + v[4], oy + v[5]};
                segs.push_back(Segment::cubic(cur, c1, c2, to));
                last_cubic_ctrl = c2;
                cur = to;
                break;
            }
            case 'S': {
                if (!read(v, 4)) return path;
                reopen();
                char pu = static_cast<char>(std::toupper(static_cast<unsigned char>(prev_cmd)));
                Point c1 = (pu == 'C' || pu == 'S') ? Point{2 * cur.x - last_cubic_ctrl.x, 2 * cur.y - last_cubic_ctrl.y}
                                                    : cur;
                Point c2{ox + v[0], oy + v[1]}, to{ox + v[2], oy + v[3]};
                segs.push_back(Segment::cubic(cur, c1, c2, to));
                last_cubic_ctrl = c2;
                cur = to;
                break;
            }
            case 'Q': {
                if (!read(v, 4)) return path;
                reopen();
                Point c{ox + v[0], oy + v[1]}, to{ox + v[2], oy + v[3]};
                segs.push_back(Segment::quadratic(cur, c, to));
                last_quad_ctrl = c;
                cur = to;
                break;
            }
            case 'T': {
                if (!read(v, 2)) return path;
                reopen();
                char pu = static_cast<char>(std::toupper(static_cast<unsigned char>(prev_cmd)));
                Point c = (pu == 'Q' || pu == 'T') ? Point{2 * cur.x - last_quad_ctrl.x, 2 * cur.y - last_quad_ctrl.y}
                                                   : cur;
                Point to{ox + v[0], oy + v[1]};
                segs.push_back(Segment::quadratic(cur, c, to));
                last_quad_ctrl = c;
                cur = to;
                break;
            }
            case 'A': {
                bool large = false, sweep = false;
                if (!read(v, 3)) return path;
                sc.skip_comma_ws();
                if (!sc.flag(large)) return path;
                sc.skip_comma_ws();
                if (!sc.flag(sweep)) return path;
                if (!read(v + 3, 2)) return path;
                reopen();
                Point to{ox + v[3], oy + v[4]};
                if (auto arc = Segment::arc_endpoints(cur, v[0], v[1], v[2], large, sweep, to)) segs.push_back(*arc);
                cur = to;
                break;
            }
            case 'Z': {
                segs.push_back(Segment::close(cur, subpath_start));
                cur = subpath_start;
                need_move = true;
                break;
            }
            default:
                return path;  // unknown command ends the data
        }
        prev_cmd = cmd;
    }
    return path;
}

Path Path::transformed(const Matrix& m) const {
    Path out;
    out.segments.reserve(segments.size());
    for (const auto& s : segments) out.segments.push_back(s.transformed(m));
    return out;
}

std::vector<std::span<const Segment>> Path::subpath_views() const {
    std::vector<std::span<const Segment>> out;
    for (std::size_t i = 0; i < segments.size();) {
        std::size_t end = i + 1;
        while (end < segments.size() && segments[end].kind != SegmentKind::Move) ++end;
        out.emplace_back(segments.data() + i, end - i);
        i = end;
    }
    return out;
}

// ---------------------------------------------------------------- lengths

std::vector<double> parse_number_list(std::string_view text) {
    std::vector<double> out;
    Scanner sc(text);
    sc.skip_ws();
    double v;
    while (sc.number(v)) {
        out.push_back(v);
        sc.skip_comma_ws();
    }
    return out;
}

double parse_length(std::string_view text, double percent_base, double ppi, double fallback) {
    text = trim(text);
    Scanner sc(text);
    double v;
    if (!sc.number(v)) return fallback;
    std::string unit = lower(trim(sc.rest()));
    if (unit.empty() || unit == "px") return v;
    if (unit == "%") return v * percent_base / 100.0;
    if (unit == "in") return v * ppi;
    if (unit == "mm") return v * ppi / 25.4;
    if (unit == "cm") return v * ppi / 2.54;
    if (unit == "pt") return v * ppi / 72.0;
    if (unit == "pc") return v * ppi / 6.0;
    if (unit == "em") return v * 16.0;
    if (unit == "ex") return v * 8.0;
    return fallback;
}

// ---------------------------------------------------------------- elements

const char* Element::kind_name() const {
    switch (kind) {
        case ElementKind::Svg: return "SVG";
        case ElementKind::Group: return "Group";
        case ElementKind::Path: return "Path";
        case ElementKind::Rect: return "Rect";
        case ElementKind::Circle: return "Circle";
        case ElementKind::Ellipse: return "Ellipse";
        case ElementKind::Line: return "Line";
        case ElementKind::Polyline: return "Polyline";
        case ElementKind::Polygon: return "Polygon";
        case ElementKind::Image: return "Image";
        case ElementKind::Use: return "Use";
        case ElementKind::Desc: return "Desc";
        case ElementKind::Text: return "Text";
        case ElementKind::Other: return "Other";
    }
    return "Other";
}

bool Element::is_shape() const {
    switch (kind) {
        case ElementKind::Path:
        case ElementKind::Rect:
        case ElementKind::Circle:
        case ElementKind::Ellipse:
        case ElementKind::Line:
        case ElementKind::Polyline:
        case ElementKind::Polygon: return true;
        default: return false;
    }
}

const std::string* Element::value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- builder

namespace {

/// Presentation properties that children inherit.
const std::set<std::string>& inherited_properties() {
    static const std::set<std::string> props = {
        "visibility", "fill", "fill-rule", "fill-opacity", "stroke", "stroke-width", "stroke-opacity",
        "stroke-linecap", "stroke-linejoin", "stroke-dasharray", "color", "font-size", "font-family",
        "clip-rule"};
    return props;
}

/// Elements whose contents are never drawn directly.
bool skipped_container(const std::string& tag) {
    static const std::set<std::string> tags = {"defs",   "clipPath", "mask",   "symbol", "marker",
                                               "pattern", "style",   "script", "foreignObject",
                                               "linearGradient", "radialGradient", "filter", "metadata"};
    return tags.count(tag) != 0;
}

/// Parses "a: b; c: d" declarations (comments removed, names lower-cased).
std::vector<std::pair<std::string, std::string>> parse_style(std::string_view style) {
    std::string clean;
    clean.reserve(style.size());
    for (std::size_t i = 0; i < style.size(); ++i) {
        if (style[i] == '/' && i + 1 < style.size() && style[i + 1] == '*') {
            auto end = style.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        clean += style[i];
    }
    std::vector<std::pair<std::string, std::string>> out;
    std::string_view rest(clean);
    while (!rest.empty()) {
        auto semi = rest.find(';');
        std::string_view decl = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        auto colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = lower(trim(decl.substr(0, colon)));
        std::string_view value = trim(decl.substr(colon + 1));
        auto imp = value.find("!important");
        if (imp != std::string_view::npos) value = trim(value.substr(0, imp));
        if (!name.empty()) out.emplace_back(std::move(name), std::string(value));
    }
    return out;
}

/// Collected text of a node's character data.
std::string node_text(const pugi::xml_node& node) {
    std::string out;
    for (auto child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    }
    return out;
}

struct Viewport {
    double width = 0.0;
    double height = 0.0;
    double diagonal() const { return std::sqrt((width * width + height * height) / 2.0); }
};

/// The viewBox-to-viewport matrix for a viewport of w × h (pixels).
std::optional<Matrix> viewbox_matrix(std::string_view viewbox, std::string_view par, double w, double h) {
    auto vb = parse_number_list(viewbox);
    if (vb.size() < 4) return std::nullopt;
    double vx = vb[0], vy = vb[1], vw = vb[2], vh = vb[3];
    if (!(vw > 0) || !(vh > 0) || !std::isfinite(vw) || !std::isfinite(vh)) return std::nullopt;
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    double sx = w / vw, sy = h / vh;
    std::string p = lower(trim(par));
    if (p.rfind("defer", 0) == 0) p = lower(trim(std::string_view(p).substr(5)));
    std::string align = p.substr(0, p.find_first_of(" \t\r\n"));
    bool slice = p.find("slice") != std::string::npos;
    if (align.empty()) align = "xmidymid";
    if (align == "none") return Matrix{sx, 0, 0, sy, -vx * sx, -vy * sy};
    double s = slice ? std::max(sx, sy) : std::min(sx, sy);
    double tx = -vx * s, ty = -vy * s;
    double free_x = w - vw * s, free_y = h - vh * s;
    if (align.find("xmid") != std::string::npos) tx += free_x / 2;
    else if (align.find("xmax") != std::string::npos) tx += free_x;
    if (align.find("ymid") != std::string::npos) ty += free_y / 2;
    else if (align.find("ymax") != std::string::npos) ty += free_y;
    return Matrix{s, 0, 0, s, tx, ty};
}

}  // namespace

class DocumentBuilder {
public:
    DocumentBuilder(SvgDocument& doc, const ParseOptions& opts) : doc_(doc), opts_(opts) {}

    void build(const pugi::xml_document& xml) {
        pugi::xml_node root = xml.document_element();
        if (!root) throw ValueError("SVG parse error: the document has no root element");
        collect_ids(root);
        Ctx ctx;
        ctx.ns = {{"", SVG_NS}, {"xml", XML_NS}};
        update_namespaces(root, ctx.ns);
        auto [prefix, local] = split_name(root.name());
        if (local != "svg" || resolve(ctx.ns, prefix) != SVG_NS)
            throw ValueError("SVG parse error: the root element is <" + std::string(root.name()) + ">, not <svg>");
        visit(root, ctx, 0, true);
    }

private:
    using NsMap = std::vector<std::pair<std::string, std::string>>;

    struct Ctx {
        Matrix m;
        std::map<std::string, std::string> inherited;
        Viewport viewport;
        Element* parent = nullptr;
        NsMap ns;
        std::vector<const void*> use_stack;
    };

    SvgDocument& doc_;
    const ParseOptions& opts_;
    std::unordered_map<std::string, pugi::xml_node> ids_;

    void collect_ids(const pugi::xml_node& root) {
        // Iterative walk: documents may nest deeply.
        std::vector<pugi::xml_node> stack{root};
        while (!stack.empty()) {
            pugi::xml_node n = stack.back();
            stack.pop_back();
            if (auto id = n.attribute("id")) ids_.emplace(id.value(), n);
            for (auto child = n.last_child(); child; child = child.previous_sibling())
                if (child.type() == pugi::node_element) stack.push_back(child);
        }
    }

    static std::pair<std::string, std::string> split_name(std::string_view name) {
        auto colon = name.find(':');
        if (colon == std::string_view::npos) return {"", std::string(name)};
        return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
    }

    static std::string resolve(const NsMap& ns, const std::string& prefix) {
        for (auto it = ns.rbegin(); it != ns.rend(); ++it)
            if (it->first == prefix) return it->second;
        return "";
    }

    static void update_namespaces(const pugi::xml_node& node, NsMap& ns) {
        for (auto attr : node.attributes()) {
            std::string_view name = attr.name();
            if (name == "xmlns") ns.emplace_back("", attr.value());
            else if (name.rfind("xmlns:", 0) == 0) ns.emplace_back(std::string(name.substr(6)), attr.value());
        }
    }

    static ElementKind kind_of(const std::string& tag) {
        static const std::map<std::string, ElementKind> kinds = {
            {"svg", ElementKind::Svg},         {"g", ElementKind::Group},         {"a", ElementKind::Group},
            {"switch", ElementKind::Group},    {"path", ElementKind::Path},       {"rect", ElementKind::Rect},
            {"circle", ElementKind::Circle},   {"ellipse", ElementKind::Ellipse}, {"line", ElementKind::Line},
            {"polyline", ElementKind::Polyline}, {"polygon", ElementKind::Polygon},
            {"image", ElementKind::Image},     {"use", ElementKind::Use},         {"desc", ElementKind::Desc},
            {"text", ElementKind::Text},       {"tspan", ElementKind::Text},      {"textPath", ElementKind::Text}};
        auto it = kinds.find(tag);
        return it == kinds.end() ? ElementKind::Other : it->second;
    }

    double len(const Element& el, const char* key, double base, double fallback = 0.0) const {
        const std::string* v = el.value(key);
        return v ? parse_length(*v, base, opts_.ppi, fallback) : fallback;
    }

    Element* push(std::unique_ptr<Element> el) {
        if (doc_.elements_.size() >= opts_.max_elements)
            throw ValueError("SVG document too large: more than " + std::to_string(opts_.max_elements) +
                             " elements");
        doc_.elements_.push_back(std::move(el));
        return doc_.elements_.back().get();
    }

    void visit(const pugi::xml_node& node, const Ctx& outer, std::size_t depth, bool is_root,
               const pugi::xml_node* as_symbol_of_use = nullptr, const Element* use_el = nullptr) {
        if (depth > opts_.max_depth)
            throw ValueError("SVG document nests deeper than " + std::to_string(opts_.max_depth) + " elements");
        Ctx ctx;
        ctx.ns = outer.ns;
        update_namespaces(node, ctx.ns);
        auto [prefix, tag] = split_name(node.name());
        bool svg_ns = resolve(ctx.ns, prefix) == SVG_NS;
        bool symbol_instance = as_symbol_of_use != nullptr && svg_ns && tag == "symbol";
        if (!svg_ns) {
            // Foreign elements (editor metadata and the like) are not drawn.
            return;
        }
        if (skipped_container(tag) && !symbol_instance) return;

        auto el = std::make_unique<Element>();
        el->tag = tag;
        el->kind = symbol_instance ? ElementKind::Group : kind_of(tag);
        el->parent = outer.parent;

        // Attributes, then style declarations over them.
        std::string style;
        for (auto attr : node.attributes()) {
            auto [aprefix, aname] = split_name(attr.name());
            if (aprefix == "xmlns" || (aprefix.empty() && aname == "xmlns")) continue;
            if (aprefix.empty()) {
                if (aname == "style") style = attr.value();
                el->values[aname] = attr.value();
            } else {
                std::string uri = resolve(ctx.ns, aprefix);
                el->values[uri.empty() ? std::string(attr.name()) : "{" + uri + "}" + aname] = attr.value();
            }
        }
        for (auto& [name, value] : parse_style(style)) el->values[name] = value;

        // Inherited properties.
        ctx.inherited = outer.inherited;
        for (const auto& prop : inherited_properties()) {
            auto it = el->values.find(prop);
            if (it == el->values.end() || trim(it->second) == "inherit") {
                auto in = outer.inherited.find(prop);
                if (in != outer.inherited.end()) el->values[prop] = in->second;
                else if (it != el->values.end()) el->values.erase(it);
            } else {
                ctx.inherited[prop] = it->second;
            }
        }
        if (const std::string* display = el->value("display"); display && trim(*display) == "none") return;

        ctx.viewport = outer.viewport;
        Matrix own = Matrix{};
        if (const std::string* t = el->value("transform")) own = Matrix::parse(*t);
        ctx.m = outer.m * own;

        if (el->kind == ElementKind::Svg) {
            Viewport vp = outer.viewport;
            double w, h, x = 0, y = 0;
            const std::string* vb = el->value("viewBox");
            auto vbn = vb ? parse_number_list(*vb) : std::vector<double>{};
            bool vb_ok = vbn.size() >= 4 && vbn[2] > 0 && vbn[3] > 0;
            if (is_root) {
                w = len(*el, "width", vb_ok ? vbn[2] : 0.0, -1.0);
                h = len(*el, "height", vb_ok ? vbn[3] : 0.0, -1.0);
                if (w < 0) w = vb_ok ? vbn[2] : 0.0;
                if (h < 0) h = vb_ok ? vbn[3] : 0.0;
                doc_.width_ = w;
                doc_.height_ = h;
            } else {
                x = len(*el, "x", vp.width);
                y = len(*el, "y", vp.height);
                w = len(*el, "width", vp.width, vp.width);
                h = len(*el, "height", vp.height, vp.height);
            }
            ctx.m = ctx.m * Matrix::translate(x, y);
            ctx.viewport = {w, h};
            if (vb_ok) {
                const std::string* par = el->value("preserveAspectRatio");
                if (auto vm = viewbox_matrix(*vb, par ? *par : "", w, h)) {
                    ctx.m = ctx.m * *vm;
                    ctx.viewport = {vbn[2], vbn[3]};
                }
            }
        } else if (symbol_instance) {
            // A symbol drawn by a use: its viewBox fits the use's width and height.
            double w = use_el ? len(*use_el, "width", outer.viewport.width, outer.viewport.width) : 0.0;
            double h = use_el ? len(*use_el, "height", outer.viewport.height, outer.viewport.height) : 0.0;
            const std::string* vb = el->value("viewBox");
            if (vb) {
                const std::string* par = el->value("preserveAspectRatio");
                if (auto vm = viewbox_matrix(*vb, par ? *par : "", w, h)) {
                    ctx.m = ctx.m * *vm;
                    auto vbn = parse_number_list(*vb);
                    ctx.viewport = {vbn[2], vbn[3]};
                }
            }
        }
        el->transform = ctx.m;

        const Viewport& vp = outer.viewport;
        switch (el->kind) {
            case ElementKind::Path:
                if (const std::string* d = el->value("d")) el->path = Path::parse(*d);
                break;
            case ElementKind::Rect: el->path = rect_path(*el, vp); break;
            case ElementKind::Circle: {
                double r = len(*el, "r", vp.diagonal());
                el->path = ellipse_path(len(*el, "cx", vp.width), len(*el, "cy", vp.height), r, r);
                break;
            }
            case ElementKind::Ellipse: {
                double rx = len(*el, "rx", vp.width, -1.0), ry = len(*el, "ry", vp.height, -1.0);
                if (rx < 0) rx = ry;
                if (ry < 0) ry = rx;
                el->path = ellipse_path(len(*el, "cx", vp.width), len(*el, "cy", vp.height), rx, ry);
                break;
            }
            case ElementKind::Line: {
                Point a{len(*el, "x1", vp.width), len(*el, "y1", vp.height)};
                Point b{len(*el, "x2", vp.width), len(*el, "y2", vp.height)};
                el->path.segments = {Segment::move(a), Segment::line(a, b)};
                break;
            }
            case ElementKind::Polyline:
            case ElementKind::Polygon: {
                const std::string* pts = el->value("points");
                auto nums = pts ? parse_number_list(*pts) : std::vector<double>{};
                if (nums.size() >= 2) {
                    Point first{nums[0], nums[1]}, cur = first;
                    el->path.segments.push_back(Segment::move(first));
                    for (std::size_t i = 2; i + 1 < nums.size(); i += 2) {
                        Point p{nums[i], nums[i + 1]};
                        el->path.segments.push_back(Segment::line(cur, p));
                        cur = p;
                    }
                    if (el->kind == ElementKind::Polygon) el->path.segments.push_back(Segment::close(cur, first));
                }
                break;
            }
            case ElementKind::Image: {
                el->x = len(*el, "x", vp.width);
                el->y = len(*el, "y", vp.height);
                el->width = len(*el, "width", vp.width);
                el->height = len(*el, "height", vp.height);
                const std::string* href = el->value("href");
                if (!href || href->empty()) href = el->value(std::string("{") + XLINK_NS + "}href");
                if (href) el->url = *href;
                break;
            }
            case ElementKind::Desc:
                el->desc = node_text(node);
                break;
            default: break;
        }

        Element* me = push(std::move(el));
        if (me->kind == ElementKind::Desc && outer.parent && !outer.parent->desc) outer.parent->desc = me->desc;
        ctx.parent = me;
        ctx.use_stack = outer.use_stack;

        if (me->kind == ElementKind::Use) {
            instantiate_use(*me, ctx, depth);
            return;
        }
        if (me->kind == ElementKind::Desc) return;
        for (auto child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            visit(child, ctx, depth + 1, false);
        }
    }

    void instantiate_use(Element& use, Ctx& ctx, std::size_t depth) {
        const std::string* href = use.value("href");
        if (!href || href->empty()) href = use.value(std::string("{") + XLINK_NS + "}href");
        if (!href) return;
        std::string_view ref = trim(*href);
        if (ref.empty() || ref.front() != '#') return;
        auto it = ids_.find(std::string(ref.substr(1)));
        if (it == ids_.end()) return;
        const void* key = it->second.internal_object();
        // A reference to itself or to an element being drawn would never end.
        if (std::find(ctx.use_stack.begin(), ctx.use_stack.end(), key) != ctx.use_stack.end()) return;
        ctx.use_stack.push_back(key);
        ctx.m = ctx.m * Matrix::translate(len(use, "x", ctx.viewport.width), len(use, "y", ctx.viewport.height));
        pugi::xml_node target = it->second;
        // The referenced element's own namespace declarations apply to it.
        NsMap ns = {{"", SVG_NS}, {"xml", XML_NS}};
        std::vector<pugi::xml_node> chain;
        for (auto p = target.parent(); p; p = p.parent())
            if (p.type() == pugi::node_element) chain.push_back(p);
        for (auto p = chain.rbegin(); p != chain.rend(); ++p) update_namespaces(*p, ns);
        ctx.ns = ns;
        visit(target, ctx, depth + 1, false, &target, &use);
    }

    Path rect_path(const Element& el, const Viewport& vp) const {
        Path p;
        double x = len(el, "x", vp.width), y = len(el, "y", vp.height);
        double w = len(el, "width", vp.width), h = len(el, "height", vp.height);
        if (!(w > 0) || !(h > 0)) return p;
        double rx = len(el, "rx", vp.width, -1.0), ry = len(el, "ry", vp.height, -1.0);
        if (rx < 0 && ry < 0) rx = ry = 0.0;
        else if (rx < 0) rx = ry;
        else if (ry < 0) ry = rx;
        rx = std::min(rx, w / 2);
        ry = std::min(ry, h / 2);
        auto& s = p.segments;
        if (rx == 0 || ry == 0) {
            Point a{x, y}, b{x + w, y}, c{x + w, y + h}, d{x, y + h};
            s = {Segment::move(a), Segment::line(a, b), Segment::line(b, c), Segment::line(c, d),
                 Segment::close(d, a)};
            return p;
        }
        Point cur{x + rx, y};
        s.push_back(Segment::move(cur));
        auto line_to = [&](Point to) {
            if (!(to == cur)) s.push_back(Segment::line(cur, to));
            cur = to;
        };
        auto arc_to = [&](Point to) {
            if (auto a = Segment::arc_endpoints(cur, rx, ry, 0, false, true, to)) s.push_back(*a);
            cur = to;
        };
        line_to({x + w - rx, y});
        arc_to({x + w, y + ry});
        line_to({x + w, y + h - ry});
        arc_to({x + w - rx, y + h});
        line_to({x + rx, y + h});
        arc_to({x, y + h - ry});
        line_to({x, y + ry});
        arc_to({x + rx, y});
        s.push_back(Segment::close(cur, {x + rx, y}));
        return p;
    }

    static Path ellipse_path(double cx, double cy, double rx, double ry) {
        Path p;
        if (!(rx > 0) || !(ry > 0)) return p;
        Point pts[5] = {{cx + rx, cy}, {cx, cy + ry}, {cx - rx, cy}, {cx, cy - ry}, {cx + rx, cy}};
        auto& s = p.segments;
        s.push_back(Segment::move(pts[0]));
        for (int i = 0; i < 4; ++i) {
            // Quarter arcs in centre form, so each one is exact.
            double axes[4] = {rx, 0, 0, ry};
            Segment a = Segment::arc_centre({cx, cy}, axes, i * PI / 2, PI / 2);
            a.start = pts[i];
            a.end = pts[i + 1];
            a.rx = rx;
            a.ry = ry;
            s.push_back(a);
        }
        s.push_back(Segment::close(pts[4], pts[0]));
        return p;
    }
};

namespace {

/// Parses XML strictly enough for a document: one root element and no text
/// outside it. Returns an error text, empty on success.
std::string load_xml(std::string_view bytes, pugi::xml_document& xml) {
    // Entity declarations in a DOCTYPE are never expanded: pugixml only knows the
    // predefined entities and character references.
    pugi::xml_parse_result res = xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_auto);
    if (!res) return std::string(res.description()) + " at offset " + std::to_string(res.offset);
    int roots = 0;
    for (auto child : xml.children()) {
        if (child.type() == pugi::node_element) ++roots;
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            return "text outside the root element";
    }
    if (roots == 0) return "no element found";
    if (roots > 1) return "junk after the root element";
    return {};
}

}  // namespace

std::optional<std::map<std::string, std::string>> root_attributes(std::string_view bytes) {
    pugi::xml_document xml;
    if (!load_xml(bytes, xml).empty()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto attr : xml.document_element().attributes()) out.emplace(attr.name(), attr.value());
    return out;
}

SvgDocument SvgDocument::parse(std::string_view bytes, const ParseOptions& options) {
    pugi::xml_document xml;
    if (std::string error = load_xml(bytes, xml); !error.empty()) throw ValueError("SVG parse error: " + error);
    SvgDocument doc;
    DocumentBuilder builder(doc, options);
    builder.build(xml);
    return doc;
}

}  // namespace ormavex::svg
