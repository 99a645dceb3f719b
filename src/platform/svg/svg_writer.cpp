/*
 * Builds an XML tree in memory and turns it into text in one recursive pass. Each element owns its
 * children by value, so a subtree is filled and then moved into its parent, or filled through the
 * reference that adding it returns. Attribute values and text are stored raw and escaped only on
 * output, so callers must not escape them beforehand. Tag and attribute names are written
 * unchanged. Saving renders the whole tree before the file is touched.
 */
#include "platform/svg/svg_writer.h"

#include "platform/text_file.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

// In attributes, line feeds and tabs become character references because an XML parser turns raw
// ones into blanks. A carriage return is escaped in text as well, since a parser would read it as
// a line feed.
void append_escaped(std::string& out, const std::string& text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            case '\n':
                if (attribute) out += "&#10;";
                else out += c;
                break;
            case '\r': out += "&#13;"; break;
            case '\t':
                if (attribute) out += "&#9;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

}  // namespace

SvgElement& SvgElement::set(const std::string& name, const std::string& value) {
    for (auto& [key, old] : attributes_) {
        if (key == name) {
            old = value;
            return *this;
        }
    }
    attributes_.emplace_back(name, value);
    return *this;
}

// The pointer leads into the attribute list, so adding a new attribute may invalidate it.
const std::string* SvgElement::attribute(const std::string& name) const {
    for (const auto& [key, value] : attributes_) {
        if (key == name) return &value;
    }
    return nullptr;
}

// The reference is good until the next add to the same parent, which may move the children in
// memory.
SvgElement& SvgElement::add(SvgElement child) {
    children_.push_back(std::move(child));
    return children_.back();
}

std::string SvgElement::path_data() const {
    std::string d;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (i) d += ' ';
        d += pieces_[i];
    }
    return d;
}

void SvgElement::write(std::string& out, int depth) const {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += '<';
    out += tag_;
    auto write_attribute = [&](const std::string& name, const std::string& value) {
        out += ' ';
        out += name;
        out += "=\"";
        append_escaped(out, value, true);
        out += '"';
    };
    // A "d" set explicitly wins over the pieces; writing both would repeat the attribute, which
    // XML forbids.
    if (!pieces_.empty() && !attribute("d")) write_attribute("d", path_data());
    for (const auto& [name, value] : attributes_) write_attribute(name, value);
    if (children_.empty() && text_.empty()) {
        out += " />\n";
        return;
    }
    out += '>';
    // Text without children stays tight between the tags, as added line breaks or indentation
    // would become part of the content. Beside children, it gets an indented line of its own,
    // ahead of them.
    if (children_.empty()) {
        append_escaped(out, text_, false);
    } else {
        out += '\n';
        if (!text_.empty()) {
            out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
            append_escaped(out, text_, false);
            out += '\n';
        }
        for (const SvgElement& child : children_) child.write(out, depth + 1);
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
    out += "</";
    out += tag_;
    out += ">\n";
}

SvgWriterDocument::SvgWriterDocument(std::string filename, const std::string& width, const std::string& height,
                                     const std::string& view_box)
    : filename_(std::move(filename)), root_("svg") {
    root_.set("xmlns", "http://www.w3.org/2000/svg")
        .set("version", "1.1")
        .set("width", width)
        .set("height", height)
        .set("viewBox", view_box);
}

SvgElement SvgWriterDocument::path(const std::string& fill, const std::string& stroke) {
    SvgElement e("path");
    e.set("fill", fill).set("stroke", stroke);
    return e;
}

SvgElement SvgWriterDocument::polygon(const std::vector<std::pair<double, double>>& points, const std::string& fill,
                                      const std::string& stroke, const std::string& stroke_width) {
    std::string text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) text += ' ';
        text += float_repr(points[i].first) + "," + float_repr(points[i].second);
    }
    SvgElement e("polygon");
    e.set("points", text).set("fill", fill).set("stroke", stroke).set("stroke-width", stroke_width);
    return e;
}

SvgElement SvgWriterDocument::desc(const std::string& text) {
    SvgElement e("desc");
    e.set_text(text);
    return e;
}

// The declaration promises UTF-8 but bytes are copied without conversion, so strings put into the
// tree must already be UTF-8.
std::string SvgWriterDocument::to_string() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    root_.write(out, 0);
    return out;
}

// For a regular file, write_text_file renames a finished temporary file over the target, so a
// failed save leaves the earlier drawing intact and raises.
void SvgWriterDocument::save() const { write_text_file(filename_, to_string()); }

}  // namespace ormavex
