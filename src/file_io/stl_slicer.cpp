#include "file_io/stl_slicer.h"

#include "utils/errors.h"

namespace ormavex {

STLSlicer::STLSlicer(ProgressCallback* progress_callback) : progress_callback_(progress_callback) {
    if (!progress_callback_) {
        own_progress_ = std::make_unique<ProgressCallback>();
        progress_callback_ = own_progress_.get();
    }
}

int STLSlicer::slice(const std::string&, const std::string&, const SliceOptions&) {
    throw NotImplementedError("STL slicing is being built");
}

}  // namespace ormavex
