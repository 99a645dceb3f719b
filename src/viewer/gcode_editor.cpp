/*
 * Builds the editor's Tk widgets and keeps the gutter and the syntax colours in step with the
 * text. Changes come in through the key, mouse and paste bindings of the constructor or through
 * insert and delete_, and both ways end in _on_content_changed. That call rewrites the gutter,
 * then reads the text back from Tk, has syntax_spans find the coloured stretches and turns their
 * offsets into Tk indices. For scrolling the text area leads: its scroll callback sets the
 * scrollbar and moves the gutter to the same fraction.
 */
#include "viewer/gcode_editor.h"

#include <array>

#include "utils/unicode_text.h"

namespace ormavex::gcode_editor {

namespace {

// Built on the first call and reused afterwards, so the default application is looked up once, and
// not before an editor without a parent is made.
const tk::Widget& root_of_default_app() {
    static const tk::Widget root(tk::App::default_app(), ".");
    return root;
}

/// A text as the text widget holds it: code points for the colouring rules,
/// and for each code point its position as a text index, "line.column" with
/// columns counted in the widget's characters (one beyond the basic plane
/// takes two).
struct IndexedText {
    // The three vectors run in parallel, except that line and column hold one entry more than
    // code_points.
    std::u32string code_points;
    std::vector<long> line;    // per code point, and one past the end
    std::vector<long> column;  // in widget characters
};

// For "a", a newline, an emoji and "b" the positions are 1.0, 1.1, 2.0 and 2.2, and the entry past
// the end is 2.3. The newline still belongs to the line it closes; the count moves on after it has
// been recorded.
IndexedText index_text(const std::string& utf8) {
    IndexedText out;
    out.code_points.reserve(utf8.size());
    out.line.reserve(utf8.size() + 1);
    out.column.reserve(utf8.size() + 1);
    long line = 1, column = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t len = 1;
        const char32_t c = decode_utf8(utf8, i, len);
        out.code_points.push_back(c);
        out.line.push_back(line);
        out.column.push_back(column);
        if (c == U'\n') {
            ++line;
            column = 0;
        } else {
            column += c > 0xFFFF ? 2 : 1;
        }
        i += len;
    }
    // A span's end is exclusive and may equal the number of code points, so this last entry must
    // exist for _highlight_syntax to look it up.
    out.line.push_back(line);
    out.column.push_back(column);
    return out;
}

}  // namespace

// The syntax roles must be spelled exactly as syntax_tag_name returns them, because
// _configure_syntax_tags uses the tag name as the key into colors. A name missing there would
// silently give an empty colour.
const std::vector<std::pair<std::string, std::string>>& GCodeEditor::default_colors() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"bg", "#1e1e1e"},      {"fg", "#d4d4d4"},           {"select_bg", "#264f78"}, {"insert_bg", "#aeafad"},
        {"line_nums_bg", "#1e1e1e"}, {"line_nums_fg", "#858585"}, {"comment", "#6a9955"}, {"command", "#569cd6"},
        {"m_code", "#c586c0"},  {"coord", "#9cdcfe"},        {"number", "#b5cea8"},    {"param", "#ce9178"},
        {"other", "#d4d4d4"},
    };
    return table;
}

GCodeEditor::GCodeEditor(const tk::Widget* parent, const EditorOptions& options)
    : tk::Widget(tk::Widget::create(parent != nullptr ? *parent : root_of_default_app(), "ttk::frame")),
      font_family(options.font_family),
      font_size(options.font_size) {
    // Must come before the widgets are created: their options read colors through operator[],
    // which adds an empty string for an absent role.
    for (const auto& [role, color] : default_colors()) colors[role] = color;

    // The gutter shares the text's font, so that each number has the height of
    // its line and stays beside it whatever face the font machinery picks.
    linenumbers = tk::Widget::create(*this, "text",
                                     {"-width", 5, "-padx", 5, "-takefocus", 0, "-border", 0, "-background",
                                      colors["line_nums_bg"], "-foreground", colors["line_nums_fg"], "-state",
                                      "disabled", "-wrap", "none", "-font", font(false)});
    linenumbers.pack({"-side", "left", "-fill", "y"});

    // Without wrapping, one line of text takes one row on the screen, which is what lets it pair
    // with a single gutter number.
    text_area = tk::Widget::create(*this, "text",
                                   {"-wrap", "none", "-undo", 1, "-border", 0, "-background", colors["bg"],
                                    "-foreground", colors["fg"], "-insertbackground", colors["insert_bg"],
                                    "-selectbackground", colors["select_bg"], "-font", font(false)});
    text_area.pack({"-side", "left", "-fill", "both", "-expand", 1});

    // Tk receives just the command's name, so the Command object is kept in commands_ for as long
    // as the editor lives. The handler is captured by value because the callback runs long after
    // this local has gone.
    auto command = [this](void (GCodeEditor::*handler)(const std::vector<std::string>&)) {
        commands_.emplace_back(app(), [this, handler](const std::vector<std::string>& args) { (this->*handler)(args); });
        return commands_.back().name();
    };
    scrollbar = tk::Widget::create(*this, "ttk::scrollbar",
                                   {"-orient", "vertical", "-command", command(&GCodeEditor::_on_scroll)});
    scrollbar.pack({"-side", "right", "-fill", "y"});

    text_area.configure({"-yscrollcommand", command(&GCodeEditor::_on_text_scroll)});
    linenumbers.configure({"-yscrollcommand", command(&GCodeEditor::_on_linenum_scroll)});

    // The release follows the press that changed the text, so the refresh reads the new content.
    text_area.bind("<KeyRelease>", [this](tk::Event&) { _on_content_changed(); });
    text_area.bind("<Button-1>", [this](tk::Event&) { _on_content_changed(); });
    text_area.bind("<<Paste>>", [this](tk::Event&) { _on_content_changed(); });
    // Over either widget the wheel scrolls both, and the text widget's own
    // wheel handling (which would move one of them alone) does not run.
    text_area.bind_wheel([this](tk::Event& e) { _on_mousewheel(e); });
    linenumbers.bind_wheel([this](tk::Event& e) { _on_mousewheel(e); });
    text_area.bind("<Control-c>", [this](tk::Event& e) { _copy_selection(e); });
    text_area.bind("<Control-a>", [this](tk::Event& e) { _select_all(e); });

    _configure_syntax_tags();
    _update_line_numbers();
}

// The body runs before the members are destroyed, so the frame and its callbacks go while
// commands_ still exists. The catch matters because an exception leaving a destructor would end
// the program.
GCodeEditor::~GCodeEditor() {
    try {
        if (exists()) destroy();
    } catch (const tk::TclError&) {
        // The application is already gone, and the editor with it.
    }
}

// Builds a real Tcl list, so a family with spaces stays one element: "DejaVu Sans Mono" at size 10
// in bold gives three elements, not five.
tk::Value GCodeEditor::font(bool bold) const {
    std::vector<tk::Value> words;
    if (const auto* name = std::get_if<std::string>(&font_family)) {
        words.emplace_back(*name);
    } else {
        std::vector<tk::Value> names;
        for (const std::string& n : std::get<std::vector<std::string>>(font_family)) names.emplace_back(n);
        words.push_back(tk::Value::list(std::move(names)));
    }
    words.emplace_back(font_size);
    if (bold) words.emplace_back("bold");
    return tk::Value::list(std::move(words));
}

// Configuring a tag for the first time creates it, and Tk ranks later tags above earlier ones. The
// order of ALL_SYNTAX_TAGS therefore decides which colour shows where spans overlap, such as a G
// word inside a comment.
void GCodeEditor::_configure_syntax_tags() {
    for (SyntaxTag tag : ALL_SYNTAX_TAGS) {
        const std::string name = syntax_tag_name(tag);
        const bool bold = tag == SyntaxTag::COMMAND || tag == SyntaxTag::M_CODE;
        text_area.call({"tag", "configure", name, "-foreground", colors[name], "-font", font(bold)});
    }
}

// The scrollbar appends its own words, for example "moveto 0.5" or "scroll 1 units", and they are
// passed on unchanged behind "yview".
void GCodeEditor::_on_scroll(const std::vector<std::string>& args) {
    tk::Args words{"yview"};
    for (const std::string& a : args) words.emplace_back(a);
    text_area.call(words);
    linenumbers.call(words);
}

// Tk passes the first and last visible fractions. With "0.25 0.5" the scrollbar takes both and the
// gutter moves to 0.25, which shows the matching numbers because both widgets have equally many
// lines.
void GCodeEditor::_on_text_scroll(const std::vector<std::string>& args) {
    tk::Args words{"set"};
    for (const std::string& a : args) words.emplace_back(a);
    scrollbar.call(words);
    if (!args.empty()) linenumbers.call({"yview", "moveto", args.front()});
}

// Stays empty so that a gutter moved by _on_text_scroll does not send its position back to the
// text area.
void GCodeEditor::_on_linenum_scroll(const std::vector<std::string>&) {}

void GCodeEditor::_on_mousewheel(tk::Event& event) {
    const int units = wheel_units(event.delta);
    text_area.call({"yview", "scroll", units, "units"});
    linenumbers.call({"yview", "scroll", units, "units"});
    event.stop = true;
}

// Both steps start from the present content and not from the edit, so a call without a change
// gives the same result again.
void GCodeEditor::_on_content_changed() {
    _update_line_numbers();
    _highlight_syntax();
}

void GCodeEditor::_copy_selection(tk::Event& event) {
    try {
        // Without a selection this call throws before the clipboard is cleared, so the old
        // clipboard content survives.
        const std::string selected = text_area.call({"get", "sel.first", "sel.last"});
        app().call({"clipboard", "clear", "-displayof", text_area.path()});
        // The "--" ends the options; a selection that begins with a minus sign would otherwise be
        // read as one.
        app().call({"clipboard", "append", "-displayof", text_area.path(), "--", selected});
        app().update();
    } catch (const tk::TclError&) {
        return;  // nothing selected: the key goes on to the text widget
    }
    event.stop = true;
}

void GCodeEditor::_select_all(tk::Event& event) {
    text_area.call({"tag", "add", "sel", "1.0", "end"});
    text_area.call({"mark", "set", "insert", "1.0"});
    text_area.call({"see", "insert"});
    event.stop = true;
}

// Tk keeps a final newline of its own, and "end" lies behind it, hence the step back by one
// character. For "G0" and "M3" on two lines the index is "2.2" and the result 2; an empty text
// gives "1.0" and so 1.
long GCodeEditor::line_count() const {
    const std::string index = text_area.call({"index", "end-1c"});
    return std::stol(index.substr(0, index.find('.')));
}

void GCodeEditor::_update_line_numbers() {
    const std::string numbers = line_numbers_text(line_count());
    // A disabled text widget ignores insert and delete from the program too, so the gutter is
    // opened for the rewrite and closed again.
    linenumbers.configure({"-state", "normal"});
    linenumbers.call({"delete", "1.0", "end"});
    linenumbers.call({"insert", "1.0", numbers});
    linenumbers.configure({"-state", "disabled"});
    // Emptying the gutter loses its scroll position, so it is set again from the text area's first
    // visible fraction.
    const std::vector<std::string> view = text_area.call_list({"yview"});
    if (!view.empty()) linenumbers.call({"yview", "moveto", view.front()});
}

void GCodeEditor::_highlight_syntax() {
    // Clears through the end even if a shorter part is scanned below, so lines pushed past the
    // limit lose their old colours.
    for (SyntaxTag tag : ALL_SYNTAX_TAGS) text_area.call({"tag", "remove", syntax_tag_name(tag), "1.0", "end"});
    const long lines = line_count();
    const std::string scanned = lines > HIGHLIGHT_LINE_LIMIT
                                    ? text_area.call({"get", "1.0", std::to_string(HIGHLIGHT_LINE_LIMIT + 1) + ".0"})
                                    : text_area.call({"get", "1.0", "end"});
    const IndexedText text = index_text(scanned);
    // One "tag add" per tag with all of its ranges.
    std::array<tk::Args, std::size(ALL_SYNTAX_TAGS)> ranges;
    for (const SyntaxSpan& span : syntax_spans(text.code_points)) {
        // The enum value is the array index, so the tags must be numbered from 0 without gaps,
        // matching the size of ALL_SYNTAX_TAGS.
        tk::Args& words = ranges[static_cast<std::size_t>(span.tag)];
        words.emplace_back(std::to_string(text.line[span.start]) + "." + std::to_string(text.column[span.start]));
        words.emplace_back(std::to_string(text.line[span.end]) + "." + std::to_string(text.column[span.end]));
    }
    for (SyntaxTag tag : ALL_SYNTAX_TAGS) {
        tk::Args& words = ranges[static_cast<std::size_t>(tag)];
        // Tk rejects "tag add" without an index, so a tag with no spans is skipped.
        if (words.empty()) continue;
        words.insert(words.begin(), {"tag", "add", syntax_tag_name(tag)});
        text_area.call(words);
    }
}

// While the text area is disabled Tk ignores the insertion, so a host that has set "-state" to
// "disabled" must set it to "normal" first; the same holds for delete_.
void GCodeEditor::insert(const std::string& index, const std::string& text, const tk::Args& more) {
    tk::Args words{"insert", index, text};
    words.insert(words.end(), more.begin(), more.end());
    text_area.call(words);
    _on_content_changed();
}

void GCodeEditor::delete_(const std::string& index1, const std::optional<std::string>& index2) {
    if (index2) {
        text_area.call({"delete", index1, *index2});
    } else {
        text_area.call({"delete", index1});
    }
    _on_content_changed();
}

// Reading up to "end" includes the final newline that Tk adds; "end-1c" leaves it out.
std::string GCodeEditor::get(const std::string& index1, const std::optional<std::string>& index2) const {
    if (index2) return text_area.call({"get", index1, *index2});
    return text_area.call({"get", index1});
}

void GCodeEditor::see(const std::string& index) const { text_area.call({"see", index}); }

std::vector<std::string> GCodeEditor::yview(const tk::Args& words) const {
    tk::Args all{"yview"};
    all.insert(all.end(), words.begin(), words.end());
    return text_area.call_list(all);
}

// The gutter's state is not touched here, since _update_line_numbers switches it itself.
void GCodeEditor::configure(const Options& options) {
    tk::Args rest;
    for (const auto& [name, value] : options) {
        if (name == "-state") {
            text_area.configure({"-state", value});
        } else {
            rest.emplace_back(name);
            rest.push_back(value);
        }
    }
    // The qualified name is needed because this class's configure hides the one of the base.
    tk::Widget::configure(rest);
}

}  // namespace ormavex::gcode_editor
