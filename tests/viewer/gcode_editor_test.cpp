// The G-code editor built under Xvfb: gutter, colours, keys, wheel and host operations.
#include "viewer/gcode_editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "widget_test_window.h"

namespace ormavex::gcode_editor {
namespace {

using tk_test::WidgetTestWindow;

// The helpers read whichever editor was built last through `editor_`, so a test has to call
// editor() before it uses gutter(), content(), tagged() or the row checks.
class EditorTest : public WidgetTestWindow {
protected:
    // A second call replaces the editor and destroys the earlier one, so a reference from the
    // first call must not be used after it. The update lays the widget out, which the pixel and
    // row queries need.
    GCodeEditor& editor(const EditorOptions& options = {}) {
        editor_ = std::make_unique<GCodeEditor>(&top, options);
        editor_->pack({"-fill", "both", "-expand", 1});
        app->update();
        return *editor_;
    }
    // A Tk text widget keeps a newline of its own at the end; "end-1c" stops before it, so an
    // empty editor reads as "1" here and as "" in content().
    std::string gutter() const { return editor_->linenumbers.call({"get", "1.0", "end-1c"}); }
    std::string content() const { return editor_->get("1.0", "end-1c"); }
    // The texts each syntax tag covers, range by range.
    std::map<std::string, std::vector<std::string>> tagged() const {
        // A tag without ranges gets no key, so an empty map means that nothing is coloured.
        std::map<std::string, std::vector<std::string>> out;
        for (SyntaxTag tag : ALL_SYNTAX_TAGS) {
            const std::vector<std::string> r = editor_->text_area.call_list({"tag", "ranges", syntax_tag_name(tag)});
            // Tk returns the ranges as one flat list of start, end, start, end, hence the step of
            // two.
            for (std::size_t k = 0; k + 1 < r.size(); k += 2)
                out[syntax_tag_name(tag)].push_back(editor_->get(r[k], r[k + 1]));
        }
        return out;
    }
    int top_line() const { return line_at(editor_->text_area, 0); }
    /// The line shown at pixel row `y` of a text widget.
    static int line_at(const tk::Widget& text, int y) {
        // "@0,y" resolves to an index such as "12.0"; the part before the dot is the line number.
        const std::string index = text.call({"index", "@0," + std::to_string(y)});
        return std::stoi(index.substr(0, index.find('.')));
    }
    /// A program of `lines` lines that mixes bold G and M words, plain words,
    /// comments and Chinese text, as real programs do.
    static std::string long_program(int lines) {
        std::string program;
        // The four kinds of line repeat, beginning with a comment at n = 1. The program ends in a
        // newline, so 300 lines of program give the widget a 301st, empty line.
        for (int n = 1; n <= lines; ++n) {
            switch (n % 4) {
                case 0: program += "G1 X" + std::to_string(n) + " Y2.5 F800\n"; break;
                case 1: program += "; 第" + std::to_string(n) + "段 (comment)\n"; break;
                case 2: program += "M3 S12000\n"; break;
                default: program += "X" + std::to_string(n) + "\n"; break;
            }
        }
        return program;
    }
    /// Every line visible in the text area has its number in the gutter on the
    /// same screen row, with the same height.
    void expect_rows_beside_their_lines() const {
        const tk::Widget& text = editor_->text_area;
        const tk::Widget& gutter = editor_->linenumbers;
        // dlineinfo reports positions relative to its own widget. Adding the root y of each widget
        // makes the two comparable even if the text area and gutter start at different heights.
        const int text_root = std::stoi(app->call({"winfo", "rooty", text.path()}));
        const int gutter_root = std::stoi(app->call({"winfo", "rooty", gutter.path()}));
        const int first = top_line();
        const int last = line_at(text, text.winfo_height() - 1);
        // Without this check a window showing one line or less would let the loop prove next to
        // nothing.
        ASSERT_LT(first, last);
        for (int line = first; line <= last; ++line) {
            const std::string index = std::to_string(line) + ".0";
            // For a line on screen dlineinfo gives x, y, width, height and baseline; for a line
            // out of view it gives an empty list. The size checks therefore prove visibility and
            // also guard the accesses to elements 1 and 3.
            const std::vector<std::string> t = text.call_list({"dlineinfo", index});
            const std::vector<std::string> g = gutter.call_list({"dlineinfo", index});
            ASSERT_EQ(t.size(), 5u) << "line " << line;
            ASSERT_EQ(g.size(), 5u) << "line " << line << " has no number on screen";
            EXPECT_EQ(std::stoi(g[1]) + gutter_root, std::stoi(t[1]) + text_root) << "row of line " << line;
            EXPECT_EQ(g[3], t[3]) << "height of line " << line;
            EXPECT_EQ(gutter.call({"get", index, index + " lineend"}), std::to_string(line));
        }
    }
    std::unique_ptr<GCodeEditor> editor_;
};

using Tagged = std::map<std::string, std::vector<std::string>>;

TEST_F(EditorTest, NewEditorShowsOneLineNumberAndNoColour) {
    GCodeEditor& e = editor();
    EXPECT_EQ(gutter(), "1");
    EXPECT_EQ(content(), "");
    EXPECT_TRUE(tagged().empty());
    EXPECT_EQ(e.linenumbers.cget("-state"), "disabled");
    EXPECT_EQ(e.linenumbers.cget("-width"), "5");
    EXPECT_EQ(e.text_area.cget("-undo"), "1");
    EXPECT_EQ(e.text_area.cget("-background"), "#1e1e1e");
    EXPECT_EQ(e.text_area.cget("-selectbackground"), "#264f78");
    EXPECT_EQ(e.colors.size(), 13u);
    EXPECT_EQ(e.colors.at("other"), "#d4d4d4");
    // Tag colours, fonts and priorities in creation order.
    const struct {
        const char* tag;
        const char* color;
        bool bold;
    } tags[] = {{"comment", "#6a9955", false}, {"command", "#569cd6", true}, {"m_code", "#c586c0", true},
                {"coord", "#9cdcfe", false},   {"number", "#b5cea8", false}, {"param", "#ce9178", false}};
    // Tk lists tag names from the lowest priority to the highest. Comparing positions rather than
    // the whole list leaves room for other tags such as the built-in "sel". With "comment" lowest,
    // a coordinate or number inside a comment shows its own colour.
    int priority = -1;
    const std::vector<std::string> names = e.text_area.call_list({"tag", "names"});
    for (const auto& t : tags) {
        EXPECT_EQ(e.text_area.call({"tag", "cget", t.tag, "-foreground"}), t.color) << t.tag;
        const std::vector<std::string> font = app->split_list(e.text_area.call({"tag", "cget", t.tag, "-font"}));
        // A font description is a list of family and size; bold adds a third word.
        EXPECT_EQ(font.size(), t.bold ? 3u : 2u) << t.tag;
        const int at = static_cast<int>(std::find(names.begin(), names.end(), t.tag) - names.begin());
        EXPECT_GT(at, priority) << t.tag;
        priority = at;
    }
}

// Each editor() call here destroys the editor before it, so `plain` and `single` are used up
// before the next one is built. Braces in the expected strings are Tcl list quoting for names with
// spaces.
TEST_F(EditorTest, FontDescriptions) {
    GCodeEditor& plain = editor();
    EXPECT_EQ(plain.text_area.cget("-font"), "{DejaVu Sans Mono} 10");
    EXPECT_EQ(app->call({"font", "actual", plain.text_area.cget("-font"), "-family"}), "DejaVu Sans Mono");
    EXPECT_EQ(app->call({"font", "metrics", plain.text_area.cget("-font"), "-fixed"}), "1");
    GCodeEditor& single = editor(EditorOptions{"Consolas", 12});
    EXPECT_EQ(single.text_area.cget("-font"), "Consolas 12");
    EXPECT_EQ(single.linenumbers.cget("-font"), "Consolas 12");
    EXPECT_EQ(single.text_area.call({"tag", "cget", "command", "-font"}), "Consolas 12 bold");
    // A list of families is passed on as one nested family element.
    GCodeEditor& listed = editor(EditorOptions{std::vector<std::string>{"Consolas", "Courier New"}, 9});
    EXPECT_EQ(listed.text_area.cget("-font"), "{Consolas {Courier New}} 9");
}

// insert() refreshes gutter and colours by itself, so no event or update is needed before the
// checks. Ranges come back in text order, which puts the 800 of F800 before 12000. T1M6 gives up
// its T and 1 but no m_code, since no word boundary precedes the M.
TEST_F(EditorTest, InsertColoursProgramWords) {
    editor().insert("1.0", "G1 X10.5 Y-2 F800\nM3 S12000 ; spindle (on)\n(换刀T2)\nT1M6");
    EXPECT_EQ(gutter(), "1\n2\n3\n4");
    const Tagged expected = {
        {"command", {"G1"}},
        {"m_code", {"M3"}},
        {"coord", {"X", "Y"}},
        {"number", {"10.5", "-2", "800", "12000", "1"}},
        {"param", {"F", "S", "s", "T"}},  // the "s" of "spindle" starts a word
        {"comment", {"; spindle (on)", "(换刀T2)"}},
    };
    EXPECT_EQ(tagged(), expected);
}

// Span offsets count code points, which are fewer than the widget's characters here. M3 follows
// two emoji, so an offset passed on unconverted would tag text two characters too far left. The ß
// on the second line covers a letter of two UTF-8 bytes that is one widget character.
TEST_F(EditorTest, ColoursLandOnTheRightCharactersBeyondTheBasicPlane) {
    // An emoji takes two characters of the text widget; the tags must still fit the words.
    editor().insert("1.0", "😀 G1 X5 (注释 😀 M3)\nß M5");
    const Tagged expected = {
        {"command", {"G1"}}, {"m_code", {"M3", "M5"}}, {"coord", {"X"}}, {"number", {"5"}},
        {"comment", {"(注释 😀 M3)"}},
    };
    EXPECT_EQ(tagged(), expected);
}

TEST_F(EditorTest, NewlineCountsAnEmptyLastLine) {
    editor().insert("1.0", "G1\n");
    EXPECT_EQ(gutter(), "1\n2");
}

TEST_F(EditorTest, OnlyTheFirstThousandLinesAreColoured) {
    GCodeEditor& e = editor();
    std::string program;
    // The newline goes in front of each word but the first, so the text is exactly 1000 lines with
    // no empty line after them.
    for (int n = 1; n <= 1000; ++n) program += (n > 1 ? "\n" : "") + std::string("G1");
    e.insert("1.0", program);
    EXPECT_EQ(tagged()["command"].size(), 1000u);
    EXPECT_EQ(e.text_area.call_list({"tag", "names", "1000.0"}), std::vector<std::string>{"command"});
    e.insert("end-1c", "\nG1");  // line 1001
    EXPECT_EQ(tagged()["command"].size(), 1000u);
    EXPECT_TRUE(e.text_area.call_list({"tag", "names", "1001.0"}).empty());
    // A tag set on line 1001 by hand is removed by the next refresh.
    e.text_area.call({"tag", "add", "command", "1001.0", "1001.2"});
    e._on_content_changed();
    EXPECT_TRUE(e.text_area.call_list({"tag", "names", "1001.0"}).empty());
    const std::string last = gutter().substr(gutter().rfind('\n') + 1);
    EXPECT_EQ(last, "1001");
}

TEST_F(EditorTest, DeleteAndGetFollowTheTextWidgetRules) {
    GCodeEditor& e = editor();
    e.insert("1.0", "G0 X1\nG1 Y2");
    // With one index a single character goes, the G of G0. The "0" left over is no command, so the
    // refreshed colours hold just the G1 of the second line.
    e.delete_("1.0");
    EXPECT_EQ(content(), "0 X1\nG1 Y2");
    EXPECT_EQ(tagged()["command"], std::vector<std::string>{"G1"});
    // The end index is not included, so this removes the first line together with its newline and
    // joins nothing to the second.
    e.delete_("1.0", "2.0");
    EXPECT_EQ(content(), "G1 Y2");
    EXPECT_EQ(gutter(), "1");
    EXPECT_EQ(e.get("1.1"), "1");
    EXPECT_EQ(e.get("1.0", "1.2"), "G1");
    // Further insert words are tag lists and more text, passed on unchanged.
    e.insert("end-1c", " F5", {tk::Value::list({}), " S9"});
    EXPECT_EQ(content(), "G1 Y2 F5 S9");
}

// Tk ignores inserts and deletes on a disabled text widget even when the program makes them, so a
// host has to set the state back to normal before it changes the text.
TEST_F(EditorTest, DisabledStateKeepsContentButStillRefreshes) {
    GCodeEditor& e = editor();
    e.insert("1.0", "G1 X1");
    e.configure({{"-state", "disabled"}});
    EXPECT_EQ(e.text_area.cget("-state"), "disabled");
    e.insert("end", "\nG2");
    EXPECT_EQ(content(), "G1 X1");
    e.text_area.configure({"-state", "normal"});
    e.text_area.call({"insert", "end", "\nG3"});  // a direct change shows at the next refresh
    EXPECT_EQ(gutter(), "1");
    // The widget does not give up its final newline, so this delete leaves the text as it is. Its
    // use here is the refresh that follows, which picks up the line added directly.
    e.delete_("end-1c");
    EXPECT_EQ(gutter(), "1\n2");
    // Other options go to the frame; a wrong one raises after the state was set.
    e.configure({{"-padding", 3}});
    EXPECT_EQ(e.cget("-padding"), "3");
    // The state was normal again at this point, so the check after the throw proves that the state
    // is applied first and is not rolled back when a later option fails.
    EXPECT_THROW(e.configure({{"-state", "disabled"}, {"-no-such-option", 1}}), tk::TclError);
    EXPECT_EQ(e.text_area.cget("-state"), "disabled");
}

// One unit moves one line: -360 takes the top line from 1 to 4, a delta of 60 is less than a unit
// and moves nothing, and 120 goes back to 3. The exact values would also expose an event that
// scrolled twice, once by the editor and once by Tk's own text binding.
TEST_F(EditorTest, WheelScrollsTextAndGutterTogetherAndStops) {
    GCodeEditor& e = editor();
    std::string program;
    for (int n = 1; n <= 300; ++n) program += "G1 X" + std::to_string(n) + "\n";
    e.insert("1.0", program);
    app->update();
    const struct {
        int delta, top;
    } steps[] = {{-360, 4}, {60, 4}, {-60, 4}, {120, 3}, {-120, 4}};
    for (const auto& step : steps) {
        send(e.text_area, "<MouseWheel>", {"-delta", step.delta});
        // Tk may put off the display work of a scroll until it is idle, so pending work is run
        // before pixel positions are read.
        app->update();
        EXPECT_EQ(top_line(), step.top) << "delta " << step.delta;
        EXPECT_EQ(e.linenumbers.call({"index", "@0,0"}), std::to_string(step.top) + ".0");
    }
    send(e.linenumbers, "<MouseWheel>", {"-delta", -240});
    app->update();
    EXPECT_EQ(top_line(), 6);
}

TEST_F(EditorTest, RealWheelOverTextOrGutterScrollsBoth) {
    GCodeEditor& e = editor();
    e.insert("1.0", long_program(300));
    app->update();
    const struct {
        const char* over;
        int button, notches, top;
    } steps[] = {{"text", tk_test::WHEEL_TOWARD, 3, 4},
                 {"gutter", tk_test::WHEEL_TOWARD, 2, 6},
                 {"gutter", tk_test::WHEEL_AWAY, 1, 5},
                 {"text", tk_test::WHEEL_AWAY, 9, 1}};
    for (const auto& step : steps) {
        const tk::Widget& over = std::string(step.over) == "text" ? e.text_area : e.linenumbers;
        tk_test::turn_wheel(over, step.button, step.notches);
        const std::string what = std::string(step.over) + " button " + std::to_string(step.button);
        EXPECT_EQ(top_line(), step.top) << what;
        EXPECT_EQ(e.linenumbers.call({"index", "@0,0"}), std::to_string(step.top) + ".0") << what;
    }
    expect_rows_beside_their_lines();
}

TEST_F(EditorTest, GutterNumbersStayBesideTheirLines) {
    // Run again by CTest under a second font set (tests/data/viewer/fonts): the
    // rows must agree whichever faces the font machinery picks.
    GCodeEditor& e = editor();
    // A fixed size makes the window tall enough for the comparison at pixel row 400 further down.
    app->call({"wm", "geometry", top.path(), "480x600"});
    e.insert("1.0", long_program(300));
    app->update();
    EXPECT_EQ(e.linenumbers.cget("-font"), e.text_area.cget("-font"));
    // The variable holds the family name that the font lookup must not end up with. When it is
    // unset, the rest of the test still runs.
    if (const char* rejected = std::getenv("ORMAVEX_TEST_REJECTED_FONT")) {
        // The second font set lacks the editor's family: the check runs on the faces that replace it.
        EXPECT_NE(app->call({"font", "actual", e.text_area.cget("-font"), "-family"}), rejected);
    }
    expect_rows_beside_their_lines();
    ASSERT_GT(e.text_area.winfo_height(), 400);
    EXPECT_EQ(line_at(e.linenumbers, 400), line_at(e.text_area, 400));

    e.see("200.0");
    app->update();
    EXPECT_GT(std::stod(e.yview().front()), 0.3);
    expect_rows_beside_their_lines();
    tk_test::turn_wheel(e.linenumbers, tk_test::WHEEL_TOWARD, 7);
    expect_rows_beside_their_lines();
    // _on_scroll takes the words a Tk scrollbar sends to its command: "moveto" with a fraction, or
    // "scroll" with a count and a unit. Rows are compared after each kind, since every route that
    // moves the text has to move the gutter too.
    e._on_scroll({"moveto", "0.0"});
    app->update();
    EXPECT_EQ(top_line(), 1);
    expect_rows_beside_their_lines();
    // A host can also scroll through the editor's own yview, without wheel or scrollbar.
    e.yview({"moveto", 0.5});
    app->update();
    expect_rows_beside_their_lines();
    e._on_scroll({"scroll", "1", "pages"});
    app->update();
    expect_rows_beside_their_lines();
}

TEST_F(EditorTest, CopyAndSelectAllKeys) {
    GCodeEditor& e = editor();
    // The second line starts with a dash on purpose: Tk's clipboard command reads a leading dash
    // as an option unless the data is marked off from the options.
    e.insert("1.0", "G1 X5\n-G2 Y7");
    // Tk sends key events to the window that has the focus, so the text area must own it before
    // the shortcuts are generated.
    app->call({"focus", "-force", e.text_area.path()});
    app->update();

    app->call({"clipboard", "clear"});
    app->call({"clipboard", "append", "kept"});
    send(e.text_area, "<Control-c>");  // nothing selected: clipboard untouched
    EXPECT_EQ(app->call({"clipboard", "get"}), "kept");

    e.text_area.call({"tag", "add", "sel", "2.0", "2.3"});
    send(e.text_area, "<Control-c>");
    EXPECT_EQ(app->call({"clipboard", "get"}), "-G2");

    // The cursor is put away from the start so that the final check shows Control-a moving it to
    // 1.0.
    e.text_area.call({"mark", "set", "insert", "2.4"});
    send(e.text_area, "<Control-a>");
    const std::vector<std::string> sel = e.text_area.call_list({"tag", "ranges", "sel"});
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0], "1.0");
    // Both ends go through "index" because the same position can be written in different ways.
    EXPECT_EQ(e.text_area.call({"index", sel[1]}), e.text_area.call({"index", "end"}));
    EXPECT_EQ(e.text_area.call({"index", "insert"}), "1.0");
}

// Text put straight into the widget bypasses the editor's insert(), so the gutter stays at "1"
// until a click or a key release triggers the refresh.
TEST_F(EditorTest, ClickAndKeyReleaseRefresh) {
    GCodeEditor& e = editor();
    e.text_area.call({"insert", "1.0", "M3\nG1"});
    EXPECT_EQ(gutter(), "1");
    app->call({"focus", "-force", e.text_area.path()});
    app->update();
    send(e.text_area, "<Button-1>", {"-x", 5, "-y", 5});
    EXPECT_EQ(gutter(), "1\n2");
    EXPECT_EQ(tagged()["m_code"], std::vector<std::string>{"M3"});
    e.text_area.call({"insert", "end", "\nM5"});
    send(e.text_area, "<KeyRelease>", {"-keysym", "a"});
    EXPECT_EQ(gutter(), "1\n2\n3");
    EXPECT_EQ(tagged()["m_code"], (std::vector<std::string>{"M3", "M5"}));
}

TEST_F(EditorTest, MalformedProgramsDoNotBreakTheEditor) {
    GCodeEditor& e = editor();
    // Bytes that cannot occur in UTF-8 and a stray continuation byte; the program also ends in the
    // middle of a three-byte character.
    std::string garbage = "G1 X\xff\xfe Y\x80 (unclosed\n;\n";
    // The explicit length of 4 keeps both null characters; without it the string would end at the
    // first one and be empty.
    garbage += std::string("\0G1\0", 4);
    garbage += "((((((X-.-.5 G1.2.3.4 M\n\n\n" + std::string(5000, ')') + "\xe2\x82";
    e.insert("1.0", garbage);
    // The text holds five newlines, two from the first part and three after the M, so there are
    // six rows whatever the bad bytes turn into.
    EXPECT_EQ(gutter(), "1\n2\n3\n4\n5\n6");
    for (const auto& [tag, texts] : tagged())
        for (const std::string& text : texts) EXPECT_FALSE(text.empty()) << tag;
    e.delete_("1.0", "end");
    EXPECT_EQ(gutter(), "1");
    EXPECT_TRUE(tagged().empty());
}

// Built without a parent, this editor is a local one and leaves `editor_` empty, so the fixture's
// helpers cannot be used here. It sits directly in the root window, and destroy() removes it from
// there.
TEST_F(EditorTest, DefaultParentIsTheApplicationRoot) {
    GCodeEditor e;
    EXPECT_EQ(app->call({"winfo", "parent", e.path()}), ".");
    e.destroy();
}

}  // namespace
}  // namespace ormavex::gcode_editor
