/*
 * Turns SVG text into a flat list of elements, each with its attributes, its matrix to document
 * pixels and, for shapes, a path. Parsing loads the XML, indexes the ids, then walks the tree from
 * the root, handing each element's context down to its children. A use element sends the same walk
 * into its target, so one source node can yield several elements. Parents are stored before their
 * children, which point back to them. Broken XML, a wrong root and exceeded limits throw, while
 * bad lengths and unresolved references fall back or draw nothing.
 */
#include "platform/svg/svg_document.h"

#include "platform/svg/svg_syntax.h"
#include "utils/errors.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <unordered_map>

namespace ormavex::svg {

using syntax::lower;
using syntax::Scanner;
using syntax::trim;

namespace {

// Elements are matched by these namespace names and not by prefix, so svg:rect and rect are the
// same element when both resolve to SVG_NS.
constexpr const char* SVG_NS = "http://www.w3.org/2000/svg";
constexpr const char* XLINK_NS = "http://www.w3.org/1999/xlink";
constexpr const char* XML_NS = "http://www.w3.org/XML/1998/namespace";

}  // namespace

// ---------------------------------------------------------------- lengths

std::vector<double> parse_number_list(std::string_view text) {
    // Reading stops at the first thing that is not a number and keeps what came before, so "10,20
    // x 30" gives 10 and 20. Callers must check the size themselves.
    std::vector<double> out;
    Scanner sc(text);
    sc.skip_ws();
    double v;
    while (sc.number(v)) {
        out.push_back(v);
        sc.skip_comma_ws();
    }
    return out;
}

// Converts a length to pixels. A bare number is already pixels, a percentage is taken of
// percent_base, and physical units go through ppi: "25.4mm" at 96 ppi gives 96. The units em and
// ex use fixed sizes of 16 and 8 pixels, whatever font-size says. Text without a leading number or
// with an unknown unit gives fallback.
double parse_length(std::string_view text, double percent_base, double ppi, double fallback) {
    text = trim(text);
    Scanner sc(text);
    double v;
    if (!sc.number(v)) return fallback;
    std::string unit = lower(trim(sc.rest()));
    if (unit.empty() || unit == "px") return v;
    if (unit == "%") return v * percent_base / 100.0;
    if (unit == "in") return v * ppi;
    if (unit == "mm") return v * ppi / 25.4;
    if (unit == "cm") return v * ppi / 2.54;
    if (unit == "pt") return v * ppi / 72.0;
    if (unit == "pc") return v * ppi / 6.0;
    if (unit == "em") return v * 16.0;
    if (unit == "ex") return v * 8.0;
    return fallback;
}

// ---------------------------------------------------------------- elements

const char* Element::kind_name() const {
    switch (kind) {
        case ElementKind::Svg: return "SVG";
        case ElementKind::Group: return "Group";
        case ElementKind::Path: return "Path";
        case ElementKind::Rect: return "Rect";
        case ElementKind::Circle: return "Circle";
        case ElementKind::Ellipse: return "Ellipse";
        case ElementKind::Line: return "Line";
        case ElementKind::Polyline: return "Polyline";
        case ElementKind::Polygon: return "Polygon";
        case ElementKind::Image: return "Image";
        case ElementKind::Use: return "Use";
        case ElementKind::Desc: return "Desc";
        case ElementKind::Text: return "Text";
        case ElementKind::Other: return "Other";
    }
    return "Other";
}

bool Element::is_shape() const {
    switch (kind) {
        case ElementKind::Path:
        case ElementKind::Rect:
        case ElementKind::Circle:
        case ElementKind::Ellipse:
        case ElementKind::Line:
        case ElementKind::Polyline:
        case ElementKind::Polygon: return true;
        default: return false;
    }
}

// A null result means the attribute is absent, which differs from present but empty. The pointer
// leads into the map, so it must not be kept once that entry may be erased.
const std::string* Element::value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- builder

namespace {

/// Presentation properties that children inherit.
const std::set<std::string>& inherited_properties() {
    // Properties outside this set stay on the element that sets them. Opacity is one: it applies
    // to a group as a whole, and copying it to the children would apply it twice.
    static const std::set<std::string> props = {
        "visibility", "fill", "fill-rule", "fill-opacity", "stroke", "stroke-width", "stroke-opacity",
        "stroke-linecap", "stroke-linejoin", "stroke-dasharray", "color", "font-size", "font-family",
        "clip-rule"};
    return props;
}

/// Elements whose contents are never drawn directly.
bool skipped_container(const std::string& tag) {
    static const std::set<std::string> tags = {"defs",   "clipPath", "mask",   "symbol", "marker",
                                               "pattern", "style",   "script", "foreignObject",
                                               "linearGradient", "radialGradient", "filter", "metadata"};
    return tags.count(tag) != 0;
}

/// Parses "a: b; c: d" declarations (comments removed, names lower-cased).
std::vector<std::pair<std::string, std::string>> parse_style(std::string_view style) {
    std::string clean;
    clean.reserve(style.size());
    for (std::size_t i = 0; i < style.size(); ++i) {
        // Comments are cut out before splitting, so a semicolon or colon inside one cannot break a
        // declaration. Setting i to end + 1 puts it on the closing slash, which the loop's own
        // increment then passes. An unclosed comment drops the rest of the text.
        if (style[i] == '/' && i + 1 < style.size() && style[i + 1] == '*') {
            auto end = style.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        clean += style[i];
    }
    std::vector<std::pair<std::string, std::string>> out;
    std::string_view rest(clean);
    while (!rest.empty()) {
        auto semi = rest.find(';');
        std::string_view decl = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        auto colon = decl.find(':');
        // A piece without a colon, such as the empty one after a final semicolon, is skipped and
        // the rest is still read.
        if (colon == std::string_view::npos) continue;
        std::string name = lower(trim(decl.substr(0, colon)));
        std::string_view value = trim(decl.substr(colon + 1));
        // The priority mark is cut off and not remembered: "fill: red !important" gives fill and
        // red. Declarations keep their order, so a later one wins when the caller stores them in
        // turn.
        auto imp = value.find("!important");
        if (imp != std::string_view::npos) value = trim(value.substr(0, imp));
        if (!name.empty()) out.emplace_back(std::move(name), std::string(value));
    }
    return out;
}

/// Collected text of a node's character data.
std::string node_text(const pugi::xml_node& node) {
    std::string out;
    for (auto child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    }
    return out;
}

struct Viewport {
    double width = 0.0;
    double height = 0.0;
    // The base for percentages of lengths that are neither horizontal nor vertical, such as a
    // circle's radius. A viewport of 300 by 400 gives the square root of 125000, about 353.6.
    double diagonal() const { return std::sqrt((width * width + height * height) / 2.0); }
};

/// The viewBox-to-viewport matrix for a viewport of w × h (pixels).
std::optional<Matrix> viewbox_matrix(std::string_view viewbox, std::string_view par, double w, double h) {
    auto vb = parse_number_list(viewbox);
    if (vb.size() < 4) return std::nullopt;
    double vx = vb[0], vy = vb[1], vw = vb[2], vh = vb[3];
    // Writing the tests as a negated "greater than" also rejects NaN, which would pass a plain
    // "less than or equal" test. The sizes divide below, so they must be positive and finite.
    if (!(vw > 0) || !(vh > 0) || !std::isfinite(vw) || !std::isfinite(vh)) return std::nullopt;
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    double sx = w / vw, sy = h / vh;
    std::string p = lower(trim(par));
    // A leading "defer" is dropped so that the alignment becomes the first word.
    if (p.rfind("defer", 0) == 0) p = lower(trim(std::string_view(p).substr(5)));
    std::string align = p.substr(0, p.find_first_of(" \t\r\n"));
    bool slice = p.find("slice") != std::string::npos;
    if (align.empty()) align = "xmidymid";
    // With "none" each axis gets its own scale and fills the viewport exactly, so no space is left
    // to align.
    if (align == "none") return Matrix{sx, 0, 0, sy, -vx * sx, -vy * sy};
    // Both axes share one scale: the smaller fits the whole viewBox inside, the larger covers the
    // viewport. For viewBox "0 0 100 50" in 200 by 200, sx is 2 and sy is 4. Fitting takes 2 and
    // leaves free_y at 100, so centring shifts by 50. Slicing takes 4 and makes free_x -200, so
    // centring shifts by -100 and both sides overhang equally.
    double s = slice ? std::max(sx, sy) : std::min(sx, sy);
    double tx = -vx * s, ty = -vy * s;
    double free_x = w - vw * s, free_y = h - vh * s;
    // The "min" alignments match neither branch, since the offset already puts the viewBox corner
    // at the viewport's edge. The text was lower-cased above, hence the lower-case names.
    if (align.find("xmid") != std::string::npos) tx += free_x / 2;
    else if (align.find("xmax") != std::string::npos) tx += free_x;
    if (align.find("ymid") != std::string::npos) ty += free_y / 2;
    else if (align.find("ymax") != std::string::npos) ty += free_y;
    return Matrix{s, 0, 0, s, tx, ty};
}

}  // namespace

// Fills one SvgDocument from a parsed XML tree. It keeps references to the document, the options
// and the XML nodes, so all of them must outlive it.
class DocumentBuilder {
public:
    DocumentBuilder(SvgDocument& doc, const ParseOptions& opts) : doc_(doc), opts_(opts) {}

    void build(const pugi::xml_document& xml) {
        pugi::xml_node root = xml.document_element();
        if (!root) throw ValueError("SVG parse error: the document has no root element");
        // Ids are indexed before the walk because a use may refer to an element that comes later
        // in the text.
        collect_ids(root);
        Ctx ctx;
        // SVG is the default namespace from the start, so a root without any xmlns declaration is
        // accepted. The root's own declarations are added after it and take precedence.
        ctx.ns = {{"", SVG_NS}, {"xml", XML_NS}};
        update_namespaces(root, ctx.ns);
        auto [prefix, local] = split_name(root.name());
        if (local != "svg" || resolve(ctx.ns, prefix) != SVG_NS)
            throw ValueError("SVG parse error: the root element is <" + std::string(root.name()) + ">, not <svg>");
        visit(root, ctx, 0, true);
    }

private:
    using NsMap = std::vector<std::pair<std::string, std::string>>;

    // What an element passes to its children. Each visit builds a new one from the parent's, so a
    // change made for one branch never reaches its siblings.
    struct Ctx {
        Matrix m;
        std::map<std::string, std::string> inherited;
        Viewport viewport;
        Element* parent = nullptr;
        NsMap ns;
        // The targets of the uses now being drawn, outermost first, identified by their XML node.
        std::vector<const void*> use_stack;
    };

    SvgDocument& doc_;
    const ParseOptions& opts_;
    std::unordered_map<std::string, pugi::xml_node> ids_;

    void collect_ids(const pugi::xml_node& root) {
        // Iterative walk: documents may nest deeply.
        std::vector<pugi::xml_node> stack{root};
        // Children are pushed last to first so that they are popped in document order. As emplace
        // leaves an existing key alone, the first of several elements with the same id wins.
        while (!stack.empty()) {
            pugi::xml_node n = stack.back();
            stack.pop_back();
            if (auto id = n.attribute("id")) ids_.emplace(id.value(), n);
            for (auto child = n.last_child(); child; child = child.previous_sibling())
                if (child.type() == pugi::node_element) stack.push_back(child);
        }
    }

    static std::pair<std::string, std::string> split_name(std::string_view name) {
        auto colon = name.find(':');
        if (colon == std::string_view::npos) return {"", std::string(name)};
        return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
    }

    static std::string resolve(const NsMap& ns, const std::string& prefix) {
        // Searching from the back finds the innermost declaration first, since update_namespaces
        // appends. An undeclared prefix gives an empty string, which never equals SVG_NS.
        for (auto it = ns.rbegin(); it != ns.rend(); ++it)
            if (it->first == prefix) return it->second;
        return "";
    }

    static void update_namespaces(const pugi::xml_node& node, NsMap& ns) {
        for (auto attr : node.attributes()) {
            std::string_view name = attr.name();
            if (name == "xmlns") ns.emplace_back("", attr.value());
            else if (name.rfind("xmlns:", 0) == 0) ns.emplace_back(std::string(name.substr(6)), attr.value());
        }
    }

    static ElementKind kind_of(const std::string& tag) {
        // Links and switch elements act as plain groups, and tspan and textPath count as text. The
        // lookup is case-sensitive, as XML names are.
        static const std::map<std::string, ElementKind> kinds = {
            {"svg", ElementKind::Svg},         {"g", ElementKind::Group},         {"a", ElementKind::Group},
            {"switch", ElementKind::Group},    {"path", ElementKind::Path},       {"rect", ElementKind::Rect},
            {"circle", ElementKind::Circle},   {"ellipse", ElementKind::Ellipse}, {"line", ElementKind::Line},
            {"polyline", ElementKind::Polyline}, {"polygon", ElementKind::Polygon},
            {"image", ElementKind::Image},     {"use", ElementKind::Use},         {"desc", ElementKind::Desc},
            {"text", ElementKind::Text},       {"tspan", ElementKind::Text},      {"textPath", ElementKind::Text}};
        auto it = kinds.find(tag);
        return it == kinds.end() ? ElementKind::Other : it->second;
    }

    // The fallback serves for a missing attribute as well as an unreadable one. Callers pass -1
    // where they need to recognise that no usable value was given.
    double len(const Element& el, const char* key, double base, double fallback = 0.0) const {
        const std::string* v = el.value(key);
        return v ? parse_length(*v, base, opts_.ppi, fallback) : fallback;
    }

    Element* push(std::unique_ptr<Element> el) {
        // Elements drawn through uses count too, which bounds a short document whose uses multiply
        // one another.
        if (doc_.elements_.size() >= opts_.max_elements)
            throw ValueError("SVG document too large: more than " + std::to_string(opts_.max_elements) +
                             " elements");
        doc_.elements_.push_back(std::move(el));
        return doc_.elements_.back().get();
    }

    void visit(const pugi::xml_node& node, const Ctx& outer, std::size_t depth, bool is_root,
               const pugi::xml_node* as_symbol_of_use = nullptr, const Element* use_el = nullptr) {
        // Each step through a use adds to the depth as well, so this limit bounds the recursion
        // even where the XML itself is shallow.
        if (depth > opts_.max_depth)
            throw ValueError("SVG document nests deeper than " + std::to_string(opts_.max_depth) + " elements");
        Ctx ctx;
        ctx.ns = outer.ns;
        update_namespaces(node, ctx.ns);
        auto [prefix, tag] = split_name(node.name());
        bool svg_ns = resolve(ctx.ns, prefix) == SVG_NS;
        // A symbol is drawn only as the direct target of a use. Children are visited without these
        // arguments, so a symbol nested in the target stays hidden.
        bool symbol_instance = as_symbol_of_use != nullptr && svg_ns && tag == "symbol";
        if (!svg_ns) {
            // Foreign elements (editor metadata and the like) are not drawn.
            return;
        }
        // The whole subtree is left out here, yet its ids are already indexed, so a use can still
        // draw a shape kept in defs.
        if (skipped_container(tag) && !symbol_instance) return;

        auto el = std::make_unique<Element>();
        el->tag = tag;
        el->kind = symbol_instance ? ElementKind::Group : kind_of(tag);
        el->parent = outer.parent;

        // The order matters from here on: attributes and style are merged first, inheritance then
        // fills the gaps, and only then are display, placement and drawing read from the result.
        read_attributes(node, ctx.ns, *el);
        ctx.inherited = inherited_values(outer, *el);
        // Returning before the element is stored removes it together with everything below it. As
        // style is already merged, "display: none" written there counts too.
        if (const std::string* display = el->value("display"); display && trim(*display) == "none") return;

        place(*el, outer, ctx, is_root, symbol_instance, use_el);
        // An element's own lengths are measured in its parent's viewport, so outer is passed here;
        // the new viewport in ctx is for its children.
        read_drawing(*el, node, outer.viewport);

        Element* me = push(std::move(el));
        // Only the first description of a parent is kept.
        if (me->kind == ElementKind::Desc && outer.parent && !outer.parent->desc) outer.parent->desc = me->desc;
        ctx.parent = me;
        ctx.use_stack = outer.use_stack;

        if (me->kind == ElementKind::Use) {
            // A use shows its target only; its own child elements are not visited.
            instantiate_use(*me, ctx, depth);
            return;
        }
        if (me->kind == ElementKind::Desc) return;
        for (auto child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            visit(child, ctx, depth + 1, false);
        }
    }

    /// The element's attributes as written (namespaced ones keyed "{uri}name"),
    /// then its style declarations over them.
    static void read_attributes(const pugi::xml_node& node, const NsMap& ns, Element& el) {
        std::string style;
        for (auto attr : node.attributes()) {
            auto [aprefix, aname] = split_name(attr.name());
            if (aprefix == "xmlns" || (aprefix.empty() && aname == "xmlns")) continue;
            if (aprefix.empty()) {
                if (aname == "style") style = attr.value();
                el.values[aname] = attr.value();
            } else {
                std::string uri = resolve(ns, aprefix);
                // With a prefix bound to a namespace, the key no longer depends on which prefix
                // the author chose. An undeclared prefix leaves the name as written.
                el.values[uri.empty() ? std::string(attr.name()) : "{" + uri + "}" + aname] = attr.value();
            }
        }
        // Stored last, style declarations replace attributes of the same name: fill="red" with
        // style "fill: blue" ends as blue.
        for (auto& [name, value] : parse_style(style)) el.values[name] = value;
    }

    /// The inherited presentation properties: each one the element leaves out
    /// or sets to "inherit" takes its parent's value; what the element sets is
    /// what its children inherit.
    static std::map<std::string, std::string> inherited_values(const Ctx& outer, Element& el) {
        std::map<std::string, std::string> inherited = outer.inherited;
        for (const auto& prop : inherited_properties()) {
            auto it = el.values.find(prop);
            if (it == el.values.end() || trim(it->second) == "inherit") {
                auto in = outer.inherited.find(prop);
                // In a group with fill red, a path without a fill gets red here. Where no ancestor
                // set the property, a literal "inherit" is erased instead, so that later readers
                // see it as unset and not as a value.
                if (in != outer.inherited.end()) el.values[prop] = in->second;
                else if (it != el.values.end()) el.values.erase(it);
            } else {
                inherited[prop] = it->second;
            }
        }
        return inherited;
    }

    /// The element's matrix to document pixels and the viewport its children
    /// measure in: its own transform, and for a nested <svg> or a symbol drawn
    /// by a use, its viewport and viewBox.
    void place(Element& el, const Ctx& outer, Ctx& ctx, bool is_root, bool symbol_instance,
               const Element* use_el) {
        // The matrix is built from the outside in: the parent's, the element's own transform, the
        // shift to x and y, then the viewBox mapping. Changing that order would scale or rotate
        // the offsets.
        ctx.viewport = outer.viewport;
        Matrix own = Matrix{};
        if (const std::string* t = el.value("transform")) own = Matrix::parse(*t);
        ctx.m = outer.m * own;

        if (el.kind == ElementKind::Svg) {
            Viewport vp = outer.viewport;
            double w, h, x = 0, y = 0;
            const std::string* vb = el.value("viewBox");
            auto vbn = vb ? parse_number_list(*vb) : std::vector<double>{};
            bool vb_ok = vbn.size() >= 4 && vbn[2] > 0 && vbn[3] > 0;
            if (is_root) {
                // The root has no outer viewport, so its percentages refer to the viewBox: "50%"
                // with a viewBox 200 wide gives 100. A missing, unreadable or negative size takes
                // the viewBox size, or 0 without a usable one.
                w = len(el, "width", vb_ok ? vbn[2] : 0.0, -1.0);
                h = len(el, "height", vb_ok ? vbn[3] : 0.0, -1.0);
                if (w < 0) w = vb_ok ? vbn[2] : 0.0;
                if (h < 0) h = vb_ok ? vbn[3] : 0.0;
                doc_.width_ = w;
                doc_.height_ = h;
            } else {
                // A nested svg without a width or height fills its parent's viewport.
                x = len(el, "x", vp.width);
                y = len(el, "y", vp.height);
                w = len(el, "width", vp.width, vp.width);
                h = len(el, "height", vp.height, vp.height);
            }
            ctx.m = ctx.m * Matrix::translate(x, y);
            ctx.viewport = {w, h};
            if (vb_ok) {
                const std::string* par = el.value("preserveAspectRatio");
                if (auto vm = viewbox_matrix(*vb, par ? *par : "", w, h)) {
                    ctx.m = ctx.m * *vm;
                    // Once the viewBox applies, children measure in its units and no longer in
                    // pixels. In an svg 200 pixels wide with a viewBox 100 wide, a child's "50%"
                    // is 50 units, which the matrix turns into 100 pixels.
                    ctx.viewport = {vbn[2], vbn[3]};
                }
            }
        } else if (symbol_instance) {
            // A symbol drawn by a use: its viewBox fits the use's width and height.
            double w = use_el ? len(*use_el, "width", outer.viewport.width, outer.viewport.width) : 0.0;
            double h = use_el ? len(*use_el, "height", outer.viewport.height, outer.viewport.height) : 0.0;
            const std::string* vb = el.value("viewBox");
            // Without a viewBox the symbol is not scaled, and its children keep the viewport of
            // the use.
            if (vb) {
                const std::string* par = el.value("preserveAspectRatio");
                if (auto vm = viewbox_matrix(*vb, par ? *par : "", w, h)) {
                    ctx.m = ctx.m * *vm;
                    auto vbn = parse_number_list(*vb);
                    ctx.viewport = {vbn[2], vbn[3]};
                }
            }
        }
        el.transform = ctx.m;
    }

    /// The element's drawing in its own coordinates: path data, a basic shape
    /// as a path, an image's placement and reference, a description's text.
    void read_drawing(Element& el, const pugi::xml_node& node, const Viewport& vp) {
        switch (el.kind) {
            case ElementKind::Path:
                if (const std::string* d = el.value("d")) el.path = Path::parse(*d);
                break;
            case ElementKind::Rect: el.path = rect_path(el, vp); break;
            case ElementKind::Circle: {
                double r = len(el, "r", vp.diagonal());
                el.path = Path::ellipse(len(el, "cx", vp.width), len(el, "cy", vp.height), r, r);
                break;
            }
            case ElementKind::Ellipse: {
                double rx = len(el, "rx", vp.width, -1.0), ry = len(el, "ry", vp.height, -1.0);
                // A radius given alone serves for both axes, so an ellipse with just rx is drawn
                // as a circle.
                if (rx < 0) rx = ry;
                if (ry < 0) ry = rx;
                el.path = Path::ellipse(len(el, "cx", vp.width), len(el, "cy", vp.height), rx, ry);
                break;
            }
            case ElementKind::Line: {
                Point a{len(el, "x1", vp.width), len(el, "y1", vp.height)};
                Point b{len(el, "x2", vp.width), len(el, "y2", vp.height)};
                el.path.segments = {Segment::move(a), Segment::line(a, b)};
                break;
            }
            case ElementKind::Polyline:
            case ElementKind::Polygon: {
                const std::string* pts = el.value("points");
                el.path = Path::polyline(pts ? parse_number_list(*pts) : std::vector<double>{},
                                         el.kind == ElementKind::Polygon);
                break;
            }
            case ElementKind::Image: {
                el.x = len(el, "x", vp.width);
                el.y = len(el, "y", vp.height);
                el.width = len(el, "width", vp.width);
                el.height = len(el, "height", vp.height);
                const std::string* href = el.value("href");
                // The plain href comes first; the xlink form is read only if that is missing or
                // empty.
                if (!href || href->empty()) href = el.value(std::string("{") + XLINK_NS + "}href");
                if (href) el.url = *href;
                break;
            }
            case ElementKind::Desc:
                el.desc = node_text(node);
                break;
            default: break;
        }
    }

    void instantiate_use(Element& use, Ctx& ctx, std::size_t depth) {
        const std::string* href = use.value("href");
        if (!href || href->empty()) href = use.value(std::string("{") + XLINK_NS + "}href");
        if (!href) return;
        std::string_view ref = trim(*href);
        // Only references within this document, such as "#icon", can be followed. Other
        // references, like unknown ids below, leave the use in the list with nothing under it.
        if (ref.empty() || ref.front() != '#') return;
        auto it = ids_.find(std::string(ref.substr(1)));
        if (it == ids_.end()) return;
        const void* key = it->second.internal_object();
        // A reference to itself or to an element being drawn would never end.
        if (std::find(ctx.use_stack.begin(), ctx.use_stack.end(), key) != ctx.use_stack.end()) return;
        // The key goes into this use's own context, so it guards only what is drawn beneath it.
        // Two uses side by side may still draw the same target.
        ctx.use_stack.push_back(key);
        // The shift comes after the use's own transform, which place has already put into the
        // matrix.
        ctx.m = ctx.m * Matrix::translate(len(use, "x", ctx.viewport.width), len(use, "y", ctx.viewport.height));
        pugi::xml_node target = it->second;
        // The referenced element's own namespace declarations apply to it.
        NsMap ns = {{"", SVG_NS}, {"xml", XML_NS}};
        // Prefixes must mean what they mean where the target is written, not where the use stands.
        // The chain runs from the nearest ancestor outward and is applied in reverse, so the
        // nearest declaration is added last and wins.
        std::vector<pugi::xml_node> chain;
        for (auto p = target.parent(); p; p = p.parent())
            if (p.type() == pugi::node_element) chain.push_back(p);
        for (auto p = chain.rbegin(); p != chain.rend(); ++p) update_namespaces(*p, ns);
        ctx.ns = ns;
        // The target becomes a child of the use and takes inherited properties from it, so a fill
        // set on the use colours a target that sets none.
        visit(target, ctx, depth + 1, false, &target, &use);
    }

    Path rect_path(const Element& el, const Viewport& vp) const {
        double x = len(el, "x", vp.width), y = len(el, "y", vp.height);
        double w = len(el, "width", vp.width), h = len(el, "height", vp.height);
        // A rectangle without positive width and height gives an empty path; the negated tests
        // catch NaN as well.
        if (!(w > 0) || !(h > 0)) return Path{};
        double rx = len(el, "rx", vp.width, -1.0), ry = len(el, "ry", vp.height, -1.0);
        if (rx < 0 && ry < 0) rx = ry = 0.0;
        else if (rx < 0) rx = ry;
        else if (ry < 0) ry = rx;
        // Radii are limited to half a side after a missing one has copied the other. With w 10, h
        // 40 and rx 8 alone, both start at 8; rx then becomes 5 while ry stays 8.
        rx = std::min(rx, w / 2);
        ry = std::min(ry, h / 2);
        return Path::rectangle(x, y, w, h, rx, ry);
    }
};

namespace {

/// Parses XML strictly enough for a document: one root element and no text
/// outside it. Returns an error text, empty on success.
std::string load_xml(std::string_view bytes, pugi::xml_document& xml) {
    // Entity declarations in a DOCTYPE are never expanded: pugixml only knows the
    // predefined entities and character references.
    pugi::xml_parse_result res = xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_auto);
    if (!res) return std::string(res.description()) + " at offset " + std::to_string(res.offset);
    // The fragment option lets pugixml accept several top-level elements, none at all, or loose
    // text, so those cases are told apart here. Whitespace between top-level nodes creates no text
    // node under the default options and is not an error.
    int roots = 0;
    for (auto child : xml.children()) {
        if (child.type() == pugi::node_element) ++roots;
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            return "text outside the root element";
    }
    if (roots == 0) return "no element found";
    if (roots > 1) return "junk after the root element";
    return {};
}

}  // namespace

// Reads the root's attributes without building any elements. Names keep their prefixes, and the
// root need not be an svg element; only XML that fails to load gives no result.
std::optional<std::map<std::string, std::string>> root_attributes(std::string_view bytes) {
    pugi::xml_document xml;
    if (!load_xml(bytes, xml).empty()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto attr : xml.document_element().attributes()) out.emplace(attr.name(), attr.value());
    return out;
}

SvgDocument SvgDocument::parse(std::string_view bytes, const ParseOptions& options) {
    pugi::xml_document xml;
    if (std::string error = load_xml(bytes, xml); !error.empty()) throw ValueError("SVG parse error: " + error);
    SvgDocument doc;
    // The builder's id index holds handles into xml, so xml has to stay alive until build returns.
    // The finished elements hold their own strings and do not need it.
    DocumentBuilder builder(doc, options);
    builder.build(xml);
    return doc;
}

}  // namespace ormavex::svg
