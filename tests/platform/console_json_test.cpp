/*
 * Checks two kinds of text output: markup that render_markup turns into ANSI sequences or plain
 * text depending on its flag, and JSON values that json_dumps writes on one line with a blank
 * after each colon and comma. Tables hold the exact expected bytes. The print test points
 * std::cout at a local buffer for a while and puts the old one back before it compares.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "utils/json_writer.h"

using namespace ormavex;
using json = nlohmann::ordered_json;

TEST(ConsoleMarkup, RendersTagsAsAnsiOrPlainText) {
    struct Case {
        const char* markup;
        const char* plain;
        const char* ansi;
    };
    // An ANSI reset drops every style at once, so closing an inner tag must set the outer style
    // again: after "b" in the nested case come \x1b[0m and then \x1b[2m. A tag left open is reset
    // at the end of the text.
    const Case cases[] = {
        {"[cyan]输入文件: a.svg[/cyan]", "输入文件: a.svg", "\x1b[36m输入文件: a.svg\x1b[0m"},
        {"[yellow]⚠ 功能开发中...[/yellow]", "⚠ 功能开发中...", "\x1b[33m⚠ 功能开发中...\x1b[0m"},
        {"[bold red]x[/bold red]", "x", "\x1b[1;31mx\x1b[0m"},
        {"[dim]a [green]b[/green] c[/dim]", "a b c", "\x1b[2ma \x1b[32mb\x1b[0m\x1b[2m c\x1b[0m"},
        {"[green]open", "open", "\x1b[32mopen\x1b[0m"},
        {"list[0] and [not a tag]", "list[0] and [not a tag]", "list[0] and [not a tag]"},
        {"\\[cyan] literal", "[cyan] literal", "[cyan] literal"},
        {"[/] stray", "[/] stray", "[/] stray"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_markup(c.markup, false), c.plain) << c.markup;
        EXPECT_EQ(render_markup(c.markup, true), c.ansi) << c.markup;
    }
}

TEST(ConsoleMarkup, EscapedUserTextSurvivesRendering) {
    // The path has a backslash right before a real tag name. Rendered unescaped, that backslash
    // would be taken as an escape and lost.
    const std::string path = "C:\\jobs\\[red]sign[0].svg";
    EXPECT_EQ(render_markup("[cyan]" + escape_markup(path) + "[/cyan]", false), path);
}

TEST(ConsolePrint, WritesToTheCurrentStdoutPlainWhenCaptured) {
    std::ostringstream out;
    // The old buffer must be back before out is destroyed, or std::cout would keep a dangling
    // pointer.
    auto* old = std::cout.rdbuf(out.rdbuf());
    EXPECT_FALSE(stdout_is_terminal());
    Console console;
    // The second argument replaces the newline that print otherwise adds.
    console.print("[green]进度: 5%[/green]", "\r");
    console.print("[cyan]done[/cyan]");
    std::cout.rdbuf(old);
    EXPECT_EQ(out.str(), "进度: 5%\rdone\n");
}

TEST(JsonWriter, WritesTheSeparatorsAndEscapesOfEventLines) {
    // The expected text relies on ordered_json keeping insertion order; nlohmann::json would sort
    // the keys and put "capabilities" first.
    json ready = {{"type", "ready"}, {"version", "1.0.0"}, {"protocol", 1},
                  {"capabilities", {{"svg", {{"pocket_dual_tools", {"flat+flat", "flat+v_bit"}}}}}}};
    EXPECT_EQ(json_dumps(ready),
              "{\"type\": \"ready\", \"version\": \"1.0.0\", \"protocol\": 1, \"capabilities\": {\"svg\": "
              "{\"pocket_dual_tools\": [\"flat+flat\", \"flat+v_bit\"]}}}");
    struct Case {
        json value;
        const char* text;
    };
    // Whole doubles keep their ".0" so that they stay distinct from integers, and the largest
    // unsigned 64-bit value must not pass through a signed or floating type.
    const Case cases[] = {
        {json("a\"b\\c"), "\"a\\\"b\\\\c\""},
        {json("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\""},
        {json(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\""},
        {json("进度 ✓"), "\"进度 ✓\""},
        {json("\x7f"), "\"\x7f\""},
        {json(2.0), "2.0"},
        {json(0.015625), "0.015625"},
        {json(1e-05), "1e-05"},
        {json(1e16), "1e+16"},
        {json(-3), "-3"},
        {json(18446744073709551615ull), "18446744073709551615"},
        {json(true), "true"},
        {json(nullptr), "null"},
        {json::array(), "[]"},
        {json::object(), "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_dumps(c.value), c.text) << c.text;
}
