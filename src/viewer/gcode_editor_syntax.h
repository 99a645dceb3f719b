#pragma once
// The window-free rules of the G-code editor: which spans of a program get
// which colour tag, and the text of the line-number gutter.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ormavex::gcode_editor {

/// Colour tags of the editor, in display priority from lowest to highest.
enum class SyntaxTag {
    COMMENT,  ///< "comment": ';' to the end of the line, or '(' to the next ')'
    COMMAND,  ///< "command": a G word
    M_CODE,   ///< "m_code": an M word
    COORD,    ///< "coord": an axis letter X Y Z I J K
    NUMBER,   ///< "number": the signed number after an axis or parameter letter
    PARAM,    ///< "param": a parameter letter F S P T
};
inline constexpr SyntaxTag ALL_SYNTAX_TAGS[] = {SyntaxTag::COMMENT, SyntaxTag::COMMAND, SyntaxTag::M_CODE,
                                                SyntaxTag::COORD,   SyntaxTag::NUMBER,  SyntaxTag::PARAM};

/// The tag's name in the text widget.
const char* syntax_tag_name(SyntaxTag tag);

/// One coloured span: characters [start, end) of the scanned text.
struct SyntaxSpan {
    SyntaxTag tag;
    std::size_t start;
    std::size_t end;

    bool operator==(const SyntaxSpan&) const = default;
};

/// Word characters of the colouring rules: Unicode letters and decimal digits and '_'.
bool is_word_char(char32_t c);
/// Unicode decimal digits.
bool is_decimal_digit(char32_t c);

/// The spans of `text` (code points) in pass order: G words, M words, axis words,
/// parameter words, comments; each pass finds its matches left to right over the
/// whole text, independently of the other passes.
std::vector<SyntaxSpan> syntax_spans(std::u32string_view text);

/// Most lines that the editor colours; later lines stay plain.
inline constexpr int HIGHLIGHT_LINE_LIMIT = 1000;

/// The gutter text for a program of `line_count` lines: "1\n2\n...\nN".
std::string line_numbers_text(long line_count);

/// Lines scrolled by one wheel event: -(delta / 120), truncated toward zero.
int wheel_units(int delta);

}  // namespace ormavex::gcode_editor
