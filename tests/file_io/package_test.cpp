// The file-input package header offers the readers and writers under their names.
#include "file_io/file_io.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace ormavex;

TEST(FileIoPackage, OffersFiveClassesInOrderAndBothReaderNamesAreOneClass) {
    EXPECT_EQ(FILE_IO_PACKAGE_NAMES,
              (std::array<std::string_view, 5>{"SVGReader", "SVGReaderV5", "STLReader", "GCodeWriter", "STLSlicer"}));
    static_assert(std::is_same_v<SVGReader, SVGReaderV5>);
    // The package header alone reaches every offered class.
    static_assert(std::is_class_v<STLReader> && std::is_class_v<GCodeWriter> && std::is_class_v<STLSlicer>);
    static_assert(std::is_same_v<SVGEntity, SVGEntityV5>);
}
