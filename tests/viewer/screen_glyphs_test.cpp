// Every character that the viewer windows put on screen has a glyph in an
// installed font: Tk draws a character that no font covers as an empty box.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "utils/unicode_text.h"
#include "viewer/advanced_viewer.h"
#include "viewer/nc_viewer.h"
#include "widget_test_window.h"

namespace ormavex {
namespace {

using tk_test::WidgetTestWindow;

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetFree {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetFree {
    void operator()(FcFontSet* f) const { FcFontSetDestroy(f); }
};

/// True when some installed font has a glyph for `cp`, which is where Tk's
/// font fallback finds it.
bool glyph_installed(char32_t cp) {
    std::unique_ptr<FcCharSet, CharSetFree> chars(FcCharSetCreate());
    FcCharSetAddChar(chars.get(), static_cast<FcChar32>(cp));
    std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, chars.get());
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
    std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
    return fonts && fonts->nfont > 0;
}

class ScreenGlyphsTest : public WidgetTestWindow {
protected:
    /// The -text of `path` and of every widget below it (those that have one).
    void collect_texts(const std::string& path) {
        try {
            texts.insert(app->call({path, "cget", "-text"}));
        } catch (const tk::TclError&) {
            // A frame, canvas or text widget: no -text option.
        }
        for (const std::string& child : app->call_list({"winfo", "children", path})) collect_texts(child);
    }
    /// Every character of the collected texts that no installed font covers.
    std::vector<std::string> characters_without_glyph() const {
        std::vector<std::string> missing;
        std::set<char32_t> seen;
        for (const std::string& text : texts) {
            std::size_t pos = 0;
            while (pos < text.size()) {
                std::size_t len = 1;
                const char32_t cp = decode_utf8(text, pos, len);
                if (cp > U' ' && seen.insert(cp).second && !glyph_installed(cp)) {
                    char code[16];
                    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
                    missing.push_back(code);
                }
                pos += len;
            }
        }
        return missing;
    }
    std::set<std::string> texts;
};

TEST_F(ScreenGlyphsTest, NCViewerTextsAndSymbolsHaveGlyphs) {
    auto window = std::make_unique<NCViewerWindow>(&top, std::string(ORMAVEX_TEST_DATA) + "/viewer/square.nc");
    collect_texts(window->path());
    texts.insert(app->call({"wm", "title", window->path()}));
    window->_toggle_animation();  // the pause symbol
    collect_texts(window->play_btn.path());
    window->_stop_animation();
    // The buttons' symbols and the Chinese labels are among what was checked.
    for (const char* text : {"📂 打开", "🔄 刷新", "⊞ 适应", "▶ 播放", "⏸ 暂停", "⏹ 停止", "⏮ 重置", "显示快速移动"})
        EXPECT_EQ(texts.count(text), 1u) << text;
    EXPECT_EQ(characters_without_glyph(), std::vector<std::string>{});
    window.reset();
}

TEST_F(ScreenGlyphsTest, PreviewViewerTextsAndSymbolsHaveGlyphs) {
    auto viewer = std::make_unique<advanced_viewer::AdvancedToolpathViewer>(top);
    viewer->pack({"-fill", "both", "-expand", 1});
    viewer->load_moves(std::vector<advanced_viewer::GCodeMove>{
        {advanced_viewer::MoveType::LINEAR, 0.0, 0.0, 0.0}, {advanced_viewer::MoveType::LINEAR, 5.0, 5.0, -1.0}});
    app->update();
    collect_texts(viewer->path());
    for (const std::string& view : advanced_viewer::AdvancedToolpathViewer::view_texts()) texts.insert(view);
    viewer->_toggle_animation();
    collect_texts(viewer->play_btn.path());
    viewer->_stop_animation();
    for (const char* text : {"▶", "⏸", "⏹", "⊞ 适应", "Z深度着色", "3D (等轴测)"}) EXPECT_EQ(texts.count(text), 1u) << text;
    EXPECT_EQ(characters_without_glyph(), std::vector<std::string>{});
    viewer.reset();
}

}  // namespace
}  // namespace ormavex
