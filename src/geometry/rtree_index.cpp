/*
 * Keeps ids with their boxes in a two-dimensional in-memory R-tree through the C interface of
 * libspatialindex. The constructor makes the index handle that the other methods pass to the
 * library, and the destructor destroys it. A status other than RT_None ends in fail(), which
 * throws RuntimeError with the library's last message added when there is one.
 */
#include "geometry/rtree_index.h"

#include <spatialindex/capi/sidx_api.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "utils/errors.h"

namespace ormavex {

namespace {

[[noreturn]] void fail(const char* what) {
    std::string message = std::string("spatial index: ") + what;
    // The library hands out a malloc'ed copy of its message, so it is freed here once appended.
    if (char* last = Error_GetLastErrorMsg()) {
        if (*last) message += ": " + std::string(last);
        std::free(last);
    }
    throw RuntimeError(message);
}

IndexH as_index(void* handle) { return static_cast<IndexH>(handle); }

}  // namespace

RTreeIndex::RTreeIndex() {
    IndexPropertyH props = IndexProperty_Create();
    if (!props) fail("cannot create properties");
    const bool ok = IndexProperty_SetIndexType(props, RT_RTree) == RT_None &&
                    IndexProperty_SetDimension(props, 2) == RT_None &&
                    IndexProperty_SetIndexStorage(props, RT_Memory) == RT_None;
    if (ok) handle_ = Index_Create(props);
    // The properties are released before any throw, because the destructor does not run for a
    // constructor that throws.
    IndexProperty_Destroy(props);
    if (!ok || !handle_) fail("cannot create the R-tree");
}

RTreeIndex::~RTreeIndex() {
    if (handle_) Index_Destroy(as_index(handle_));
}

void RTreeIndex::insert(std::int64_t id, const Bounds& box) {
    double lo[2] = {box.minx, box.miny};
    double hi[2] = {box.maxx, box.maxy};
    if (Index_InsertData(as_index(handle_), id, lo, hi, 2, nullptr, 0) != RT_None) fail("insert failed");
}

void RTreeIndex::remove(std::int64_t id, const Bounds& box) {
    double lo[2] = {box.minx, box.miny};
    double hi[2] = {box.maxx, box.maxy};
    if (Index_DeleteData(as_index(handle_), id, lo, hi, 2) != RT_None) fail("delete failed");
}

std::vector<std::int64_t> RTreeIndex::intersecting(const Bounds& box) const {
    double lo[2] = {box.minx, box.miny};
    double hi[2] = {box.maxx, box.maxy};
    int64_t* items = nullptr;
    uint64_t count = 0;
    if (Index_Intersects_id(as_index(handle_), lo, hi, 2, &items, &count) != RT_None) fail("query failed");
    std::vector<std::int64_t> ids(items, items + count);
    Index_Free(items);
    // The tree reports hits in an order that depends on its layout; sorting removes that
    // dependence.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace ormavex
