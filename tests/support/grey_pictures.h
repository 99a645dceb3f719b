#pragma once
// A picture's bytes read as grey by OpenCV's codecs, which the program used
// before, and by ours, for tests that compare the two.
#include <algorithm>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/raster/image_codec.h"

namespace grey_test {

/// The grey picture OpenCV decodes from the bytes; empty when it reads none.
inline cv::Mat opencv_grey(const std::string& bytes) {
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                        cv::IMREAD_GRAYSCALE);
}

/// Our grey picture, row by row.
inline cv::Mat our_grey(const std::string& bytes) {
    ormavex::GreyImageReader reader(bytes, "picture");
    cv::Mat out(static_cast<int>(reader.height()), static_cast<int>(reader.width()), CV_8UC1);
    for (int y = 0; y < out.rows; ++y) {
        const std::uint8_t* row = reader.next_row();
        std::copy(row, row + out.cols, out.ptr<std::uint8_t>(y));
    }
    return out;
}

}  // namespace grey_test
