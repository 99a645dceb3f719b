/*
 * Groups boxes with a left-to-right sweep that joins near pairs in a union-find forest. The sweep
 * settles nearness in x and the pair test nearness in y; a last pass in index order turns the
 * roots into ordered lists.
 */
#include "geometry/box_groups.h"

#include <algorithm>

namespace ormavex {

std::vector<std::vector<std::size_t>> group_near_boxes(const std::vector<Bounds>& boxes, double gap,
                                                       const std::vector<bool>* present) {
    const std::size_t count = boxes.size();
    auto counted = [&](std::size_t k) { return !present || (*present)[k]; };
    std::vector<std::size_t> by_left;
    by_left.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        if (counted(k)) by_left.push_back(k);
    std::stable_sort(by_left.begin(), by_left.end(),
                     [&](std::size_t a, std::size_t b) { return boxes[a].minx < boxes[b].minx; });

    std::vector<std::size_t> parent(count);
    for (std::size_t k = 0; k < count; ++k) parent[k] = k;
    auto root = [&](std::size_t k) {
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        return k;
    };
    // Sweep from left to right; a box stays open while a later box, starting
    // further right, can still come within the gap of it.
    std::vector<std::size_t> open;
    for (const std::size_t k : by_left) {
        const Bounds& b = boxes[k];
        // Boxes arrive by rising minx, so one dropped here is out of reach of all later ones: with
        // gap 2, a box ending at 5 goes when the next starts at 8, since 5 < 6.
        std::erase_if(open, [&](std::size_t o) { return boxes[o].maxx < b.minx - gap; });
        for (const std::size_t o : open) {
            const Bounds& a = boxes[o];
            if (a.miny - gap <= b.maxy && b.miny - gap <= a.maxy) parent[root(o)] = root(k);
        }
        open.push_back(k);
    }

    std::vector<std::vector<std::size_t>> groups;
    // The value `count` marks a root without a group, as group indices stay below it.
    std::vector<std::size_t> group_of_root(count, count);
    for (std::size_t k = 0; k < count; ++k) {
        if (!counted(k)) continue;
        const std::size_t r = root(k);
        if (group_of_root[r] == count) {
            group_of_root[r] = groups.size();
            groups.emplace_back();
        }
        groups[group_of_root[r]].push_back(k);
    }
    return groups;
}

}  // namespace ormavex
