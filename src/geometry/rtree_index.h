#pragma once
// A two-dimensional in-memory R-tree of integer ids and their bounding boxes,
// over libspatialindex.
#include <cstdint>
#include <vector>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// An R-tree of ids with bounding boxes, created empty and freed with the value.
class RTreeIndex {
public:
    RTreeIndex();
    RTreeIndex(const RTreeIndex&) = delete;
    RTreeIndex& operator=(const RTreeIndex&) = delete;
    RTreeIndex(RTreeIndex&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    ~RTreeIndex();

    void insert(std::int64_t id, const Bounds& box);
    /// Removes the entry of `id` stored with exactly `box`.
    void remove(std::int64_t id, const Bounds& box);
    /// Ids whose boxes meet `box` (touching included), in ascending order.
    std::vector<std::int64_t> intersecting(const Bounds& box) const;

private:
    void* handle_ = nullptr;
};

}  // namespace ormavex
