/*
 * Gives a test a terminal it can write to and then look at. Bytes go in through feed, which passes
 * them to libvterm once no colour sequence is left cut at the end. Palette sequences come back out
 * of libvterm to on_osc, which changes the palette inside the same VTermState that palette and rgb
 * read. Answers from libvterm and from on_osc gather in replies, which nothing here empties.
 * libvterm holds this object's address from construction on, so the object has to stay where it
 * is.
 */
#pragma once
// tests/frontends/terminal/test_terminal.h: a terminal emulator (libvterm) to read the terminal
// frontend's bytes back. This libvterm handles no OSC 4 or 104, so the terminal here does: it
// sets, reports and resets libvterm's own palette, as a terminal with a settable palette would.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include <vterm.h>

struct TestTerminal {
    VTerm* vt;
    VTermScreen* screen;
    VTermState* state;
    int lines, columns;
    std::array<VTermColor, 16> default_palette{};
    bool answers_palette = true; // answers OSC 4 queries
    std::string replies;         // what the terminal would send back
    std::string held_back;       // the start of a sequence whose end is still to come

    TestTerminal(int lines_, int columns_) : lines(lines_), columns(columns_)
    {
        vt = vterm_new(lines, columns);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        state = vterm_obtain_state(vt);
        vterm_screen_reset(screen, 1);
        // Saved before a byte is fed, since OSC 104 puts colours back from this copy.
        for (int index = 0; index < 16; ++index) {
            vterm_state_get_palette_color(state, index,
                                          &default_palette[static_cast<std::size_t>(index)]);
        }
        // Static because libvterm keeps the pointer and does not copy the table.
        static const VTermParserCallbacks fallbacks{nullptr, nullptr, nullptr, nullptr,
                                                    on_osc,  nullptr, nullptr};
        vterm_state_set_unrecognised_fallbacks(state, &fallbacks, this);
        vterm_output_set_callback(
            vt,
            [](const char* bytes, std::size_t size, void* user) {
                static_cast<TestTerminal*>(user)->replies.append(bytes, size);
            },
            this);
    }
    ~TestTerminal() { vterm_free(vt); }
    // A copy would free the same VTerm twice, and the callbacks would still write to the first
    // object.
    TestTerminal(const TestTerminal&) = delete;
    TestTerminal& operator=(const TestTerminal&) = delete;

    // This libvterm hands the fallback an OSC cut by the end of a write as two pieces, neither
    // whole, so a colour sequence that a read cut in two is held back until its end arrives.
    void feed(std::string_view bytes)
    {
        held_back.append(bytes);
        std::size_t whole = held_back.size();
        // The last OSC start decides. After "ab", ESC, "]4;1;" the two letters go through and the
        // rest waits; a later "?" and BEL complete it, and the whole sequence goes in one write.
        if (const std::size_t start = held_back.rfind("\x1b]"); start != std::string::npos) {
            const std::size_t bell = held_back.find('\a', start);
            const std::size_t st = held_back.find("\x1b\\", start);
            if (bell == std::string::npos && st == std::string::npos) {
                whole = start;
            }
        }
        // Applies when nothing was cut above: a lone ESC at the end may be followed by "]" in the
        // next call.
        if (whole == held_back.size() && !held_back.empty() && held_back.back() == '\x1b') {
            --whole; // perhaps the start of one
        }
        vterm_input_write(vt, held_back.data(), whole);
        held_back.erase(0, whole);
    }
    void resize(int new_lines, int new_columns)
    {
        lines = new_lines;
        columns = new_columns;
        vterm_set_size(vt, lines, columns);
    }
    VTermScreenCell cell(int line, int column) const
    {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{line, column}, &cell);
        return cell;
    }
    VTermColor palette(int index) const
    {
        VTermColor colour{};
        vterm_state_get_palette_color(state, index, &colour);
        return colour;
    }
    // An indexed colour as the palette shows it now.
    VTermColor rgb(VTermColor colour) const
    {
        // The parameter is a copy, converted in place, so the caller's colour stays indexed.
        vterm_screen_convert_color_to_rgb(screen, &colour);
        return colour;
    }

private:
    // Clears ok on a bad component and never sets it, so one flag serves all three components of a
    // colour.
    static int hex_value(std::string_view digits, bool& ok)
    {
        int value = 0;
        for (const char digit : digits) {
            const int nibble = digit >= '0' && digit <= '9'   ? digit - '0'
                               : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                               : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                              : -1;
            ok = ok && nibble >= 0;
            value = value * 16 + nibble;
        }
        ok = ok && !digits.empty() && digits.size() <= 4;
        const int top = (1 << (4 * static_cast<int>(digits.size()))) - 1;
        // Scales to 0..255 with rounding, whatever the digit count: "8" gives (8 * 255 + 7) / 15 =
        // 136, "ffff" gives 255. An empty component makes top 0, but ok is false by then and the
        // division is not reached.
        return ok ? (value * 255 + top / 2) / top : 0;
    }
    // "rgb:R/G/B" with 1 to 4 hex digits a component.
    static bool parse_colour(std::string_view text, VTermColor& colour)
    {
        if (text.substr(0, 4) != "rgb:") {
            return false;
        }
        text.remove_prefix(4);
        const std::size_t first = text.find('/');
        const std::size_t second = text.find('/', first + 1);
        // With no slash at all, first + 1 wraps to 0 and the second search fails too, so testing
        // afterwards is enough.
        if (first == std::string_view::npos || second == std::string_view::npos) {
            return false;
        }
        bool ok = true;
        const int red = hex_value(text.substr(0, first), ok);
        const int green = hex_value(text.substr(first + 1, second - first - 1), ok);
        const int blue = hex_value(text.substr(second + 1), ok);
        vterm_color_rgb(&colour, static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                        static_cast<uint8_t>(blue));
        return ok;
    }
    // Returns 0 for a sequence it does not handle and 1 for one it has dealt with.
    static int on_osc(const char* command, std::size_t length, void* user)
    {
        auto& terminal = *static_cast<TestTerminal*>(user);
        std::string_view text(command, length);
        const bool reset = text.substr(0, 4) == "104;" || text == "104";
        if (!reset && text.substr(0, 2) != "4;") {
            return 0;
        }
        // A bare "104" has three characters, one fewer than the prefix with its semicolon, hence
        // the min.
        text.remove_prefix(reset ? std::min<std::size_t>(4, text.size()) : 2);
        if (reset && text.empty()) {
            for (int index = 0; index < 16; ++index) {
                vterm_state_set_palette_color(
                    terminal.state, index,
                    &terminal.default_palette[static_cast<std::size_t>(index)]);
            }
            return 1;
        }
        // Takes one entry a turn: an index and a colour for OSC 4, an index alone for 104.
        // "4;1;rgb:ff/00/00;2;?" sets colour 1, then reports colour 2.
        while (!text.empty()) {
            const std::size_t index_end = std::min(text.find(';'), text.size());
            const int index = std::stoi(std::string(text.substr(0, index_end)));
            text.remove_prefix(std::min(index_end + 1, text.size()));
            // Ends the whole sequence; entries before this one have already taken effect.
            if (index < 0 || index > 15) {
                return 1;
            }
            if (reset) {
                vterm_state_set_palette_color(
                    terminal.state, index,
                    &terminal.default_palette[static_cast<std::size_t>(index)]);
                continue;
            }
            const std::size_t colour_end = std::min(text.find(';'), text.size());
            const std::string_view colour_text = text.substr(0, colour_end);
            text.remove_prefix(std::min(colour_end + 1, text.size()));
            VTermColor colour{};
            if (colour_text == "?") {
                if (terminal.answers_palette) {
                    colour = terminal.palette(index);
                    vterm_state_convert_color_to_rgb(terminal.state, &colour);
                    std::array<char, 64> reply{};
                    // Times 257 repeats the byte in both halves of 16 bits, 0xAB to 0xABAB, and
                    // parse_colour turns that back into exactly 0xAB.
                    std::snprintf(reply.data(), reply.size(), "\x1b]4;%d;rgb:%04x/%04x/%04x\x1b\\",
                                  index, colour.rgb.red * 257, colour.rgb.green * 257,
                                  colour.rgb.blue * 257);
                    terminal.replies += reply.data();
                }
            } else if (parse_colour(colour_text, colour)) {
                vterm_state_set_palette_color(terminal.state, index, &colour);
            }
        }
        return 1;
    }
};
