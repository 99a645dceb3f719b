#pragma once
// A small SVG document writer: a tree of elements with attributes in insertion
// order, text content and, for paths, path data built from appended pieces.
// Documents are built in memory and saved whole.
#include <string>
#include <utility>
#include <vector>

namespace ormavex {

/// One element of a document being written.
class SvgElement {
public:
    explicit SvgElement(std::string tag) : tag_(std::move(tag)) {}

    const std::string& tag() const { return tag_; }

    /// Sets an attribute; a name set before keeps its place and takes the new value.
    SvgElement& set(const std::string& name, const std::string& value);
    /// The value of an attribute, or nullptr.
    const std::string* attribute(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }

    /// Appends a child element and returns it.
    SvgElement& add(SvgElement child);
    const std::vector<SvgElement>& children() const { return children_; }
    std::vector<SvgElement>& children() { return children_; }

    /// Text content (escaped when written).
    void set_text(std::string text) { text_ = std::move(text); }
    const std::string& text() const { return text_; }

    /// Appends one piece of path data; the `d` attribute is the pieces joined by
    /// single blanks.
    void push(std::string piece) { pieces_.push_back(std::move(piece)); }
    const std::vector<std::string>& pieces() const { return pieces_; }
    /// The pieces joined by single blanks.
    std::string path_data() const;

    /// The element as XML, indented by `depth` levels of two blanks.
    void write(std::string& out, int depth) const;

private:
    std::string tag_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<SvgElement> children_;
    std::string text_;
    std::vector<std::string> pieces_;
};

/// An SVG document bound to the file it will be saved as.
class SvgWriterDocument {
public:
    /// A document with the root attributes `width`, `height` and `viewBox` as given.
    SvgWriterDocument(std::string filename, const std::string& width, const std::string& height,
                      const std::string& view_box);

    const std::string& filename() const { return filename_; }
    SvgElement& root() { return root_; }
    const SvgElement& root() const { return root_; }

    /// A new path element with a fill and a stroke (not yet added).
    static SvgElement path(const std::string& fill, const std::string& stroke);
    /// A new polygon element from its point texts ("x,y" each).
    static SvgElement polygon(const std::vector<std::pair<double, double>>& points, const std::string& fill,
                              const std::string& stroke, const std::string& stroke_width);
    /// A new description element holding `text`.
    static SvgElement desc(const std::string& text);
    /// A new group element without attributes.
    static SvgElement group() { return SvgElement("g"); }

    /// The whole document text (XML declaration first, ending in a line break).
    std::string to_string() const;
    /// Writes the text to the document's file in one operation.
    void save() const;

private:
    std::string filename_;
    SvgElement root_;
};

}  // namespace ormavex
