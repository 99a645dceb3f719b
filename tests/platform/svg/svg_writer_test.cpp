/*
 * Builds SVG documents with the writer and compares its exact text, then saves one and checks what
 * the project's own parser reads back. Elements are completed first and then moved into the root,
 * so their path pieces and description must be attached before the move. The round trip depends on
 * save() running before the file is read.
 */
#include "platform/svg/svg_writer.h"

#include <gtest/gtest.h>

#include "../../support/scratch_dir.h"
#include "platform/text_file.h"
#include "platform/svg/svg_document.h"

namespace ormavex {
namespace {

TEST(SvgWriter, WritesAttributesInOrderAndEscapesText) {
    SvgWriterDocument doc("x.svg", "10.0mm", "5.0mm", "0 0 10.0 5.0");
    // Quotes are escaped in an attribute value but stay as they are in the description's text,
    // where the angle brackets and the ampersand are escaped.
    SvgElement path = SvgWriterDocument::path("light\"gray", "none");
    path.push("M 0.0,0.0");
    path.push("L 1.0,1.0");
    path.push("Z");
    path.add(SvgWriterDocument::desc("{\"a\": \"<b> & c\"}"));
    doc.root().add(std::move(path));
    doc.root().add(SvgWriterDocument::group());
    EXPECT_EQ(doc.to_string(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"10.0mm\" height=\"5.0mm\" "
              "viewBox=\"0 0 10.0 5.0\">\n"
              "  <path d=\"M 0.0,0.0 L 1.0,1.0 Z\" fill=\"light&quot;gray\" stroke=\"none\">\n"
              "    <desc>{\"a\": \"&lt;b&gt; &amp; c\"}</desc>\n"
              "  </path>\n"
              "  <g />\n"
              "</svg>\n");
}

TEST(SvgWriter, SavedDocumentsReadBackWithTheirDescriptions) {
    ScratchDir dir;
    SvgWriterDocument doc(dir.path("layer.svg"), "20.0mm", "10.0mm", "0 0 20.0 10.0");
    SvgElement path = SvgWriterDocument::path("lightgray", "none");
    for (const char* piece : {"M 1.0,1.0", "L 5.0,1.0", "L 5.0,4.0", "Z"}) path.push(piece);
    path.add(SvgWriterDocument::desc("{\"cutType\": \"Mill-Pocket\"}"));
    doc.root().add(std::move(path));
    SvgElement outline = SvgWriterDocument::polygon({{0, 0}, {1.5, 2}}, "none", "blue", "0.5");
    doc.root().add(std::move(outline));
    doc.save();
    const svg::SvgDocument parsed = svg::SvgDocument::parse(read_file_bytes(dir.path("layer.svg")));
    // Index 1 must be the path and the last element the polygon, so the test stops here if the
    // parser found too few to index.
    ASSERT_GE(parsed.elements().size(), 3u);
    const svg::Element& p = *parsed.elements()[1];
    EXPECT_EQ(p.tag, "path");
    ASSERT_TRUE(p.desc);
    EXPECT_EQ(*p.desc, "{\"cutType\": \"Mill-Pocket\"}");
    EXPECT_EQ(p.path.segments.size(), 4u);
    EXPECT_EQ(*parsed.elements().back()->value("points"), "0.0,0.0 1.5,2.0");
    // Millimetres become pixels at 96 to the inch: 20 * 96 / 25.4 is about 75.59.
    EXPECT_DOUBLE_EQ(parsed.width(), 20.0 * 96 / 25.4);
}

}  // namespace
}  // namespace ormavex
