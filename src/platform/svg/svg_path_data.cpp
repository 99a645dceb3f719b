// SVG path data read into segments, and whole paths mapped and split into
// subpaths.
#include "platform/svg/svg_document.h"

#include "platform/svg/svg_syntax.h"

#include <cctype>

namespace ormavex::svg {

using syntax::Scanner;

// ---------------------------------------------------------------- Path data

namespace {

/// Reads path data command by command into segments. The state the commands
/// share (the current point, the subpath's start, the last control points)
/// lives here.
class PathDataReader {
public:
    PathDataReader(std::string_view d, std::vector<Segment>& out) : sc(d), segs(out) {}

    /// Reads the commands in order. Reading stops at the first error; the
    /// segments before it are kept.
    void read_all() {
        // The loop keeps one command letter in `cmd` and turns once per group of numbers, so "L1 1
        // 2 2" runs the line command twice. It ends at the end of the text, at something that is
        // neither a letter nor a number, or where command() returns false.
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
                // Reached by a character that starts neither a command nor a number, and by
                // numbers before any command letter, when `cmd` is still 0.
                break;
            }
            // `started` is set by the first moveto that reads both its numbers. A leading "m"
            // needs no special case: `cur` is still (0, 0), so its offsets act as absolute
            // coordinates.
            if (!started && cmd != 'M' && cmd != 'm') break;  // path data must begin with a moveto
            bool rel = std::islower(static_cast<unsigned char>(cmd)) != 0;
            // Taken afresh for each group of numbers, before command() moves `cur`. From (10, 10),
            // "l5 0 5 0" therefore reaches (15, 10) and then (20, 10).
            double ox = rel ? cur.x : 0.0, oy = rel ? cur.y : 0.0;
            char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
            if (!command(upper, ox, oy)) return;
            // Set only once the command has been drawn, since S and T need the letter before their
            // own. An implicit repeat stores the letter in force, so a chain such as "S... S..."
            // keeps its reflection.
            prev_cmd = cmd;
        }
    }

private:
    Scanner sc;
    std::vector<Segment>& segs;
    Point cur{0, 0}, subpath_start{0, 0};
    char cmd = 0;
    char prev_cmd = 0;
    Point last_cubic_ctrl{0, 0}, last_quad_ctrl{0, 0};
    // Also lets a moveto right after a close stand alone: it pushes its own Move and clears the
    // flag, so no second Move appears.
    bool need_move = false;  // after a close, a drawing command first reopens a subpath
    bool started = false;

    // Fills `out` with `n` numbers, or returns false with it partly filled. The drawing commands
    // read everything before they push, so a command cut short, such as "C1 2 3", leaves no
    // segment behind.
    bool read(double* out, int n) {
        for (int i = 0; i < n; ++i) {
            sc.skip_comma_ws();
            if (!sc.number(out[i])) return false;
        }
        return true;
    }

    // Keeps the rule that a subpath drawn after a close begins with a Move. "M0 0 L10 0 Z L5 5"
    // gives Move, Line, Close, Move to (0, 0), Line. Call it after the numbers are read and before
    // the segment is pushed; earlier, an incomplete command would leave a stray Move.
    void reopen() {
        if (need_move) {
            segs.push_back(Segment::move(cur));
            need_move = false;
        }
    }

    /// Draws one command (`upper`, its numbers relative to `ox`, `oy`); false
    /// when the data ends here.
    bool command(char upper, double ox, double oy) {
        double v[7];
        switch (upper) {
            case 'M': {
                if (!read(v, 2)) return false;
                cur = {ox + v[0], oy + v[1]};
                subpath_start = cur;
                segs.push_back(Segment::move(cur));
                need_move = false;
                started = true;
                break;
            }
            case 'L': {
                if (!read(v, 2)) return false;
                reopen();
                Point to{ox + v[0], oy + v[1]};
                segs.push_back(Segment::line(cur, to));
                cur = to;
                break;
            }
            case 'H': {
                if (!read(v, 1)) return false;
                reopen();
                // The y comes from `cur`, not from `oy`, which is 0 for an absolute H and would
                // pull the line to the x axis. V does the same with x.
                Point to{ox + v[0], cur.y};
                segs.push_back(Segment::line(cur, to));
                cur = to;
                break;
            }
            case 'V': {
                if (!read(v, 1)) return false;
                reopen();
                Point to{cur.x, oy + v[0]};
                segs.push_back(Segment::line(cur, to));
                cur = to;
                break;
            }
            case 'C': {
                if (!read(v, 6)) return false;
                reopen();
                Point c1{ox + v[0], oy + v[1]}, c2{ox + v[2], oy + v[3]}, to{ox + v[4], oy + v[5]};
                segs.push_back(Segment::cubic(cur, c1, c2, to));
                // The second control point is kept in absolute coordinates, ready for a following
                // S to reflect.
                last_cubic_ctrl = c2;
                cur = to;
                break;
            }
            case 'S': {
                if (!read(v, 4)) return false;
                reopen();
                char pu = static_cast<char>(std::toupper(static_cast<unsigned char>(prev_cmd)));
                // The first control point mirrors the last cubic one about the current point, so
                // the curves join smoothly: with `cur` (10, 10) and last control (8, 6) it is (12,
                // 14). After any other command the stored point is stale, so `cur` is used
                // instead.
                Point c1 = (pu == 'C' || pu == 'S') ? Point{2 * cur.x - last_cubic_ctrl.x, 2 * cur.y - last_cubic_ctrl.y}
                                                    : cur;
                Point c2{ox + v[0], oy + v[1]}, to{ox + v[2], oy + v[3]};
                segs.push_back(Segment::cubic(cur, c1, c2, to));
                last_cubic_ctrl = c2;
                cur = to;
                break;
            }
            case 'Q': {
                if (!read(v, 4)) return false;
                reopen();
                Point c{ox + v[0], oy + v[1]}, to{ox + v[2], oy + v[3]};
                segs.push_back(Segment::quadratic(cur, c, to));
                last_quad_ctrl = c;
                cur = to;
                break;
            }
            case 'T': {
                if (!read(v, 2)) return false;
                reopen();
                char pu = static_cast<char>(std::toupper(static_cast<unsigned char>(prev_cmd)));
                Point c = (pu == 'Q' || pu == 'T') ? Point{2 * cur.x - last_quad_ctrl.x, 2 * cur.y - last_quad_ctrl.y}
                                                   : cur;
                Point to{ox + v[0], oy + v[1]};
                segs.push_back(Segment::quadratic(cur, c, to));
                // The derived control point is stored too, so a run of T commands keeps
                // reflecting. After "M0 0 Q5 10 10 0", "T20 0" gets control (15, -10) and a
                // further "30 0" gets (25, 10).
                last_quad_ctrl = c;
                cur = to;
                break;
            }
            case 'A': {
                bool large = false, sweep = false;
                if (!read(v, 3)) return false;
                // The path grammar allows flags to be packed without separators, as in "a5 5 0
                // 0110 0". They are read one at a time, because a plain number read would take
                // "0110" as a single value.
                sc.skip_comma_ws();
                if (!sc.flag(large)) return false;
                sc.skip_comma_ws();
                if (!sc.flag(sweep)) return false;
                if (!read(v + 3, 2)) return false;
                reopen();
                Point to{ox + v[3], oy + v[4]};
                // Nothing is pushed when the end equals the current point, and a Line is pushed
                // when a radius is zero, so an A command need not yield an Arc segment.
                if (auto arc = Segment::arc_endpoints(cur, v[0], v[1], v[2], large, sweep, to)) segs.push_back(*arc);
                cur = to;
                break;
            }
            case 'Z': {
                segs.push_back(Segment::close(cur, subpath_start));
                // A relative command after the close is measured from the subpath's start: "M10 10
                // l5 0 z l0 5" ends at (10, 15).
                cur = subpath_start;
                need_move = true;
                break;
            }
            default:
                return false;  // unknown command ends the data
        }
        return true;
    }
};

}  // namespace

Path Path::parse(std::string_view d) {
    Path path;
    // About one segment per 16 characters of path data ("L12.5 40.25 " is 12):
    // a path of millions of segments is then not copied as it grows.
    path.segments.reserve(d.size() / 16);
    // The reader appends straight into `path.segments` through a reference, so whatever was read
    // before an error is already in place. Empty text gives an empty path.
    PathDataReader(d, path.segments).read_all();
    return path;
}

// Maps segment by segment, keeping count, order and kinds, so the result splits into the same
// subpaths as the original.
Path Path::transformed(const Matrix& m) const {
    Path out;
    out.segments.reserve(segments.size());
    for (const auto& s : segments) out.segments.push_back(s.transformed(m));
    return out;
}

std::vector<std::span<const Segment>> Path::subpath_views() const {
    std::vector<std::span<const Segment>> out;
    for (std::size_t i = 0; i < segments.size();) {
        // The search starts one past `i`, so the Move that opens a view does not also end it, and
        // each turn takes at least one segment. Move, Line, Close, Move, Line gives views of 3 and
        // 2 segments.
        std::size_t end = i + 1;
        while (end < segments.size() && segments[end].kind != SegmentKind::Move) ++end;
        out.emplace_back(segments.data() + i, end - i);
        i = end;
    }
    return out;
}

}  // namespace ormavex::svg
