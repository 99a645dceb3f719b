#pragma once
// GCodeEditor: a themed frame with a read-only line-number gutter, a dark text
// area for a G-code program and a vertical scrollbar. The gutter scrolls with
// the text; numbers and syntax colours are rebuilt after every change.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "viewer/gcode_editor_syntax.h"
#include "viewer/platform/tk.h"

namespace ormavex::gcode_editor {

/// A font family: one name, or a list of names passed on as one nested element.
using FontFamily = std::variant<std::string, std::vector<std::string>>;

/// The editor's default family: monospaced, and installed with the program
/// (Tk takes no list of fallback families: a list would be read as one
/// unknown name and end in the desktop's proportional default face).
inline constexpr const char* DEFAULT_FONT_FAMILY = "DejaVu Sans Mono";

/// Construction options of the editor.
struct EditorOptions {
    FontFamily font_family = std::string(DEFAULT_FONT_FAMILY);
    int font_size = 10;
};

/// Named widget options as Tk spells them ({"-state", "disabled"}).
using Options = std::vector<std::pair<std::string, tk::Value>>;

/// G-code editing widget; the host fills and reads it through insert, delete
/// and get.
class GCodeEditor : public tk::Widget {
public:
    /// Builds the editor under `parent` (the default application's root when
    /// none) with the gutter showing the single number 1.
    explicit GCodeEditor(const tk::Widget* parent = nullptr, const EditorOptions& options = {});
    /// Destroys the Tk frame too: its text widgets call back into this object.
    ~GCodeEditor() override;
    GCodeEditor(const GCodeEditor&) = delete;
    GCodeEditor& operator=(const GCodeEditor&) = delete;

    /// Colour roles of a new editor, in table order.
    static const std::vector<std::pair<std::string, std::string>>& default_colors();

    void _configure_syntax_tags();
    void _on_scroll(const std::vector<std::string>& args);
    void _on_text_scroll(const std::vector<std::string>& args);
    void _on_linenum_scroll(const std::vector<std::string>& args);
    void _on_mousewheel(tk::Event& event);
    void _on_content_changed();
    void _copy_selection(tk::Event& event);
    void _select_all(tk::Event& event);
    void _update_line_numbers();
    void _highlight_syntax();

    /// Inserts `text` (and any further text / tag-list words) at `index`, then refreshes.
    void insert(const std::string& index, const std::string& text, const tk::Args& more = {});
    /// Deletes from index1 up to index2 (the single character at index1 without it), then refreshes.
    void delete_(const std::string& index1, const std::optional<std::string>& index2 = std::nullopt);
    /// The text from index1 up to index2 (the single character at index1 without it).
    std::string get(const std::string& index1, const std::optional<std::string>& index2 = std::nullopt) const;
    /// Scrolls the text so that `index` is visible.
    void see(const std::string& index) const;
    /// The text area's yview with the given words; without words the visible fractions.
    std::vector<std::string> yview(const tk::Args& words = {}) const;
    /// Sets "-state" on the text area, the remaining options on the frame.
    void configure(const Options& options);

    /// Font description: family as stored, size, and "bold" when asked.
    tk::Value font(bool bold) const;

    FontFamily font_family;
    int font_size;
    std::map<std::string, std::string> colors;
    tk::Widget linenumbers;
    tk::Widget text_area;
    tk::Widget scrollbar;

private:
    /// Number of lines: the line of the text area's "end-1c".
    long line_count() const;
    std::vector<tk::Command> commands_;
};

}  // namespace ormavex::gcode_editor
