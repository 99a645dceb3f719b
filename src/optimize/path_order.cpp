#include "optimize/path_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

PointXY xy_of(const Point3& p) {
    if (p.separator) return {NaN, NaN};
    return {p.x, p.y};
}

/// The lesser of two distances: the first unless the second is less, so a NaN
/// first distance makes the segment undefined and a NaN second one is ignored.
double first_min(double a, double b) { return b < a ? b : a; }

/// One step of an ordering: which segment comes next and whether it is reversed.
struct OrderStep {
    std::size_t index;
    bool reversed;
};

/// The chosen segment of a step: reverse it when its end is strictly nearer.
bool reverse_on_arrival(PointXY cur, PointXY start, PointXY end) {
    return PathOrderOptimizer::_distance_2d(cur, end) < PathOrderOptimizer::_distance_2d(cur, start);
}

/// Quadratic greedy order over the ends; the reference for every input, and the
/// one used for short lists and lists with non-finite coordinates.
std::vector<OrderStep> greedy_order_scan(const std::vector<PointXY>& starts, const std::vector<PointXY>& ends,
                                         PointXY origin) {
    const std::size_t n = starts.size();
    std::vector<OrderStep> steps;
    steps.reserve(n);
    std::vector<std::size_t> remaining(n);
    std::iota(remaining.begin(), remaining.end(), std::size_t{0});
    PointXY cur = origin;
    while (!remaining.empty()) {
        double best = INF;
        std::size_t best_pos = 0;
        for (std::size_t pos = 0; pos < remaining.size(); ++pos) {
            std::size_t i = remaining[pos];
            double d = first_min(PathOrderOptimizer::_distance_2d(cur, starts[i]),
                                 PathOrderOptimizer::_distance_2d(cur, ends[i]));
            if (d < best) {
                best = d;
                best_pos = pos;
            }
        }
        std::size_t i = remaining[best_pos];
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best_pos));
        bool rev = reverse_on_arrival(cur, starts[i], ends[i]);
        steps.push_back({i, rev});
        cur = rev ? starts[i] : ends[i];
    }
    return steps;
}

/// k-d tree over the ends of every segment (both, or the starts alone), with
/// removal, for long lists of finite positions. The query returns the segment
/// of least (distance, index), which is exactly the choice of the scan: the
/// first of the nearest. Distances are compared as the scan compares them:
/// plain, or squared.
class EndpointTree {
public:
    /// Files every start, and every end too when `ends` is given.
    EndpointTree(const std::vector<PointXY>& starts, const std::vector<PointXY>* ends, bool squared)
        : per_(ends ? 2 : 1), squared_(squared) {
        const std::size_t n = starts.size();
        pts_.resize(per_ * n);
        for (std::size_t i = 0; i < n; ++i) {
            pts_[per_ * i] = {starts[i], i};
            if (ends) pts_[per_ * i + 1] = {(*ends)[i], i};
        }
        alive_.assign(n, true);
        leaves_of_seg_.assign(per_ * n, -1);
        nodes_.reserve(2 * per_ * n / LEAF_SIZE + 4);
        build(0, pts_.size(), -1);
    }

    /// Removes the filed ends of segment `seg`.
    void remove(std::size_t seg) {
        alive_[seg] = false;
        for (std::size_t k = per_ * seg; k < per_ * seg + per_; ++k) {
            int leaf = leaves_of_seg_[k];
            Node& l = node(leaf);
            l.min_seg = NONE;
            for (std::size_t i = l.lo; i < l.hi; ++i)
                if (alive_[pts_[i].seg]) l.min_seg = std::min(l.min_seg, pts_[i].seg);
            --l.alive;
            for (int id = l.parent; id >= 0; id = node(id).parent) {
                Node& n = node(id);
                --n.alive;
                n.min_seg = std::min(node(n.left).min_seg, node(n.right).min_seg);
            }
        }
    }

    /// Segment of least (distance to its nearer end, index) from `q`.
    std::size_t nearest(PointXY q) {
        best_d_ = INF;
        best_seg_ = NONE;
        search(0, q);
        return best_seg_;
    }

private:
    static constexpr std::size_t LEAF_SIZE = 8;
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

    struct Endpoint {
        PointXY p;
        std::size_t seg = 0;
    };
    struct Node {
        double min_x = INF, min_y = INF, max_x = -INF, max_y = -INF;
        std::size_t lo = 0, hi = 0;  // range of pts_
        int left = -1, right = -1, parent = -1;
        std::size_t alive = 0;
        std::size_t min_seg = NONE;  // least segment index with an end in the box
    };

    Node& node(int id) { return nodes_[static_cast<std::size_t>(id)]; }

    int build(std::size_t lo, std::size_t hi, int parent) {
        Node node;
        node.lo = lo;
        node.hi = hi;
        node.parent = parent;
        node.alive = hi - lo;
        for (std::size_t k = lo; k < hi; ++k) {
            node.min_seg = std::min(node.min_seg, pts_[k].seg);
            node.min_x = std::min(node.min_x, pts_[k].p.x);
            node.max_x = std::max(node.max_x, pts_[k].p.x);
            node.min_y = std::min(node.min_y, pts_[k].p.y);
            node.max_y = std::max(node.max_y, pts_[k].p.y);
        }
        int id = static_cast<int>(nodes_.size());
        nodes_.push_back(node);
        if (hi - lo <= LEAF_SIZE) {
            // The two ends of one segment may sit in different leaves: remember
            // each end's leaf by its segment and side.
            for (std::size_t k = lo; k < hi; ++k) {
                std::size_t slot = per_ * pts_[k].seg;
                if (leaves_of_seg_[slot] >= 0) ++slot;
                leaves_of_seg_[slot] = id;
            }
            return id;
        }
        bool split_x = (node.max_x - node.min_x) >= (node.max_y - node.min_y);
        std::size_t mid = lo + (hi - lo) / 2;
        auto first = pts_.begin();
        std::nth_element(first + static_cast<std::ptrdiff_t>(lo), first + static_cast<std::ptrdiff_t>(mid),
                         first + static_cast<std::ptrdiff_t>(hi), [split_x](const Endpoint& a, const Endpoint& b) {
                             return split_x ? a.p.x < b.p.x : a.p.y < b.p.y;
                         });
        int l = build(lo, mid, id);
        int r = build(mid, hi, id);
        nodes_[static_cast<std::size_t>(id)].left = l;
        nodes_[static_cast<std::size_t>(id)].right = r;
        return id;
    }

    /// Lower bound of the computed distance from q to any point of the box. Every
    /// step is the same rounded operation as in the exact distance, applied to
    /// magnitudes no larger, so the bound never exceeds a computed distance and a
    /// box that could hold a tie is never skipped.
    double box_bound(const Node& n, PointXY q) const {
        double gx = q.x < n.min_x ? n.min_x - q.x : (q.x > n.max_x ? q.x - n.max_x : 0.0);
        double gy = q.y < n.min_y ? n.min_y - q.y : (q.y > n.max_y ? q.y - n.max_y : 0.0);
        return measure(gx * gx + gy * gy);
    }

    /// A squared distance as the queries compare it.
    double measure(double squared) const { return squared_ ? squared : std::sqrt(squared); }

    void search(int id, PointXY q) {
        const Node& n = nodes_[static_cast<std::size_t>(id)];
        if (n.alive == 0) return;
        // A box that can at best tie the current choice can only win the tie with
        // a segment that comes earlier.
        const double bound = box_bound(n, q);
        if (bound > best_d_ || (bound == best_d_ && n.min_seg >= best_seg_)) return;
        if (n.left < 0) {
            for (std::size_t k = n.lo; k < n.hi; ++k) {
                const Endpoint& e = pts_[k];
                if (!alive_[e.seg]) continue;
                const double dx = q.x - e.p.x, dy = q.y - e.p.y;
                const double d = measure(dx * dx + dy * dy);
                if (d < best_d_ || (d == best_d_ && e.seg < best_seg_)) {
                    best_d_ = d;
                    best_seg_ = e.seg;
                }
            }
            return;
        }
        const Node& l = nodes_[static_cast<std::size_t>(n.left)];
        const Node& r = nodes_[static_cast<std::size_t>(n.right)];
        int a = n.left, b = n.right;
        if (box_bound(r, q) < box_bound(l, q)) std::swap(a, b);
        search(a, q);
        search(b, q);
    }

    std::size_t per_;  // filed ends per segment
    bool squared_;
    std::vector<Endpoint> pts_;
    std::vector<bool> alive_;
    std::vector<int> leaves_of_seg_;  // leaf of each filed end, per_ a segment
    std::vector<Node> nodes_;
    double best_d_ = INF;
    std::size_t best_seg_ = 0;
};

bool all_finite(const std::vector<PointXY>& pts) {
    return std::all_of(pts.begin(), pts.end(),
                       [](const PointXY& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

/// Below this size the scan is as fast as the tree.
constexpr std::size_t TREE_MIN_SEGMENTS = 48;

std::vector<OrderStep> greedy_order(const std::vector<PointXY>& starts, const std::vector<PointXY>& ends,
                                    PointXY origin) {
    const std::size_t n = starts.size();
    if (n < TREE_MIN_SEGMENTS || !std::isfinite(origin.x) || !std::isfinite(origin.y) || !all_finite(starts) ||
        !all_finite(ends))
        return greedy_order_scan(starts, ends, origin);
    EndpointTree tree(starts, &ends, false);
    std::vector<OrderStep> steps;
    steps.reserve(n);
    PointXY cur = origin;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = tree.nearest(cur);
        tree.remove(i);
        bool rev = reverse_on_arrival(cur, starts[i], ends[i]);
        steps.push_back({i, rev});
        cur = rev ? starts[i] : ends[i];
    }
    return steps;
}

}  // namespace

Point3 PathSegment::start_point() const { return points.empty() ? Point3(0.0, 0.0, 0.0) : points.front(); }

Point3 PathSegment::end_point() const { return points.empty() ? Point3(0.0, 0.0, 0.0) : points.back(); }

PointXY PathSegment::start_xy() const { return points.empty() ? PointXY{0.0, 0.0} : xy_of(points.front()); }

PointXY PathSegment::end_xy() const { return points.empty() ? PointXY{0.0, 0.0} : xy_of(points.back()); }

double depth_group_key(double depth) { return round_to(depth, 4); }

double PathOrderOptimizer::_distance_2d(PointXY p1, PointXY p2) {
    double dx = p1.x - p2.x;
    double dy = p1.y - p2.y;
    return std::sqrt(dx * dx + dy * dy);
}

std::size_t PathOrderOptimizer::_find_nearest_segment_index(const std::vector<PathSegment>& segments,
                                                            PointXY current_pos) const {
    double best = INF;
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        double d = first_min(_distance_2d(current_pos, segments[i].start_xy()),
                             _distance_2d(current_pos, segments[i].end_xy()));
        if (d < best) {
            best = d;
            best_index = i;
        }
    }
    return best_index;
}

std::vector<PathSegment> PathOrderOptimizer::_nearest_neighbor_sort(std::vector<PathSegment>&& segments) const {
    if (segments.size() <= 1) return segments;
    std::vector<PointXY> starts, ends;
    starts.reserve(segments.size());
    ends.reserve(segments.size());
    for (const auto& s : segments) {
        starts.push_back(s.start_xy());
        ends.push_back(s.end_xy());
    }
    std::vector<PathSegment> result;
    result.reserve(segments.size());
    for (const OrderStep& step : greedy_order(starts, ends, start_position)) {
        PathSegment& seg = segments[step.index];
        if (step.reversed) std::reverse(seg.points.begin(), seg.points.end());
        result.push_back(std::move(seg));
    }
    return result;
}

double PathOrderOptimizer::calculate_total_rapid_distance(const std::vector<PathSegment>& segments) const {
    if (segments.empty()) return 0.0;
    double total = 0.0;
    PointXY cur = start_position;
    for (const auto& s : segments) {
        total += _distance_2d(cur, s.start_xy());
        cur = s.end_xy();
    }
    total += _distance_2d(cur, start_position);
    return total;
}

std::vector<std::pair<double, std::vector<PathSegment>>> PathOrderOptimizer::_group_by_depth(
    std::vector<PathSegment> segments) const {
    std::vector<std::pair<double, std::vector<PathSegment>>> groups;
    std::unordered_map<double, std::size_t> group_of_key;
    for (auto& s : segments) {
        double key = depth_group_key(s.depth);
        // Keys compare by value: 0.0 and -0.0 are one key (the hash of -0.0 is
        // not that of 0.0, so look it up as 0.0). A NaN key matches nothing and
        // makes a group of its own.
        std::size_t index = groups.size();
        if (!std::isnan(key)) {
            auto [it, added] = group_of_key.try_emplace(key == 0.0 ? 0.0 : key, groups.size());
            index = it->second;
            if (!added) {
                groups[index].second.push_back(std::move(s));
                continue;
            }
        }
        groups.emplace_back(key, std::vector<PathSegment>{});
        groups[index].second.push_back(std::move(s));
    }
    return groups;
}

std::vector<PathSegment> PathOrderOptimizer::_optimize_with_inner_outer(std::vector<PathSegment> segments) const {
    std::vector<PathSegment> inner, outer;
    for (auto& s : segments) (s.is_inner ? inner : outer).push_back(std::move(s));
    std::vector<PathSegment> result = inner.empty() ? std::vector<PathSegment>{} : _nearest_neighbor_sort(std::move(inner));
    if (!outer.empty()) {
        for (auto& s : _nearest_neighbor_sort(std::move(outer))) result.push_back(std::move(s));
    }
    return result;
}

std::vector<PathSegment> PathOrderOptimizer::optimize(std::vector<PathSegment>&& segments, bool group_by_depth,
                                                      bool respect_inner_outer) const {
    if (segments.size() <= 1) return segments;
    if (!group_by_depth)
        return respect_inner_outer ? _optimize_with_inner_outer(std::move(segments))
                                   : _nearest_neighbor_sort(std::move(segments));
    auto groups = _group_by_depth(std::move(segments));
    // Ascending keys; NaN keys (which no order ranks) go last in first-seen order.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        if (std::isnan(a.first)) return false;
        if (std::isnan(b.first)) return true;
        return a.first < b.first;
    });
    std::vector<PathSegment> result;
    for (auto& [key, group] : groups) {
        auto ordered = respect_inner_outer ? _optimize_with_inner_outer(std::move(group))
                                           : _nearest_neighbor_sort(std::move(group));
        for (auto& s : ordered) result.push_back(std::move(s));
    }
    return result;
}

namespace {

/// Orders a copy of the caller's list with `order`, then turns every segment of
/// the caller's list that came back the other way round, so that the list, still
/// in its own order, shows the directions it will be cut in.
template <class Order>
std::vector<PathSegment> order_and_turn_in_place(std::vector<PathSegment>& segments, Order order) {
    std::vector<PathSegment> copy = segments;
    // The position in the caller's list rides along in the carried-only field.
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i].group_id = static_cast<int>(i);
    std::vector<PathSegment> result = order(std::move(copy));
    for (PathSegment& s : result) {
        PathSegment& own = segments[static_cast<std::size_t>(*s.group_id)];
        s.group_id = own.group_id;
        // Only a reversal changes a segment's points.
        if (s.points != own.points) own.points = s.points;
    }
    return result;
}

}  // namespace

std::vector<PathSegment> PathOrderOptimizer::_nearest_neighbor_sort(std::vector<PathSegment>& segments) const {
    return order_and_turn_in_place(segments,
                                   [this](std::vector<PathSegment>&& s) { return _nearest_neighbor_sort(std::move(s)); });
}

std::vector<PathSegment> PathOrderOptimizer::optimize(std::vector<PathSegment>& segments, bool group_by_depth,
                                                      bool respect_inner_outer) const {
    return order_and_turn_in_place(segments, [&](std::vector<PathSegment>&& s) {
        return optimize(std::move(s), group_by_depth, respect_inner_outer);
    });
}

RapidDistanceReduction calculate_rapid_distance_reduction(const std::vector<PathSegment>& original,
                                                          const std::vector<PathSegment>& optimized,
                                                          PointXY start_position) {
    PathOrderOptimizer optimizer(start_position);
    RapidDistanceReduction r;
    r.original_distance = optimizer.calculate_total_rapid_distance(original);
    r.optimized_distance = optimizer.calculate_total_rapid_distance(optimized);
    r.reduction = r.original_distance - r.optimized_distance;
    r.reduction_percent = r.original_distance > 0 ? r.reduction / r.original_distance * 100 : 0.0;
    return r;
}

std::vector<PathPoints> optimize_path_order(std::vector<PathPoints> paths, PointXY start_position) {
    std::vector<PathSegment> segments;
    for (auto& path : paths) {
        if (path.empty()) continue;
        if (path.front().separator)
            throw TypeError("a path that starts with a separator has no depth to order it by");
        PathSegment seg;
        seg.depth = path.front().z;
        seg.points = std::move(path);
        segments.push_back(std::move(seg));
    }
    std::vector<PathPoints> result;
    if (segments.empty()) return result;
    PathOrderOptimizer optimizer(start_position);
    for (auto& s : optimizer.optimize(std::move(segments), true)) result.push_back(std::move(s.points));
    return result;
}

std::vector<std::size_t> nearest_start_chain(const std::vector<PointXY>& starts, const std::vector<PointXY>& ends,
                                             PointXY from) {
    const std::size_t n = starts.size();
    std::vector<std::size_t> order;
    order.reserve(n);
    if (n < TREE_MIN_SEGMENTS || !std::isfinite(from.x) || !std::isfinite(from.y) || !all_finite(starts) ||
        !all_finite(ends)) {
        // A few runs, or values no tree can file: the plain search, which takes
        // the first start whenever no distance compares.
        std::vector<std::size_t> left(n);
        std::iota(left.begin(), left.end(), std::size_t{0});
        PointXY cur = from;
        while (!left.empty()) {
            std::size_t best = 0;
            double best_d2 = INF;
            for (std::size_t i = 0; i < left.size(); ++i) {
                const double dx = starts[left[i]].x - cur.x;
                const double dy = starts[left[i]].y - cur.y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < best_d2) {
                    best_d2 = d2;
                    best = i;
                }
            }
            order.push_back(left[best]);
            cur = ends[left[best]];
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
        }
        return order;
    }
    EndpointTree tree(starts, nullptr, true);
    PointXY cur = from;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = tree.nearest(cur);
        tree.remove(i);
        order.push_back(i);
        cur = ends[i];
    }
    return order;
}

}  // namespace ormavex
