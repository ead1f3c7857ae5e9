// frontends/terminal/terminal_output.cpp: the terminal frontend's cell encoder. A picture is
// composed for the terminal's whole size, then compared cell by cell with what the terminal was
// last sent; only the difference goes out. Nothing here touches a file descriptor.

#include "frontends/terminal/terminal_output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "display/cp437.h"
#include "machine/font.h"

namespace {

static_assert(sizeof(TerminalCell) == 12 && std::has_unique_object_representations_v<TerminalCell>);

constexpr char32_t upper_half_block = U'\u2580';
// Never a character we draw, so a forgotten cell never matches a wanted one.
constexpr char32_t unknown_character = 0xFFFFFFFF;
constexpr int page_columns = 80;
// A gap of unchanged cells longer than this is always cheaper to jump over than to rewrite.
constexpr int longest_rewritten_gap = 8;

constexpr std::array<std::uint8_t, 6> cube_levels{0, 95, 135, 175, 215, 255};

int squared_distance(std::uint32_t rgb, int red, int green, int blue)
{
    const int dr = static_cast<int>((rgb >> 16) & 0xFF) - red;
    const int dg = static_cast<int>((rgb >> 8) & 0xFF) - green;
    const int db = static_cast<int>(rgb & 0xFF) - blue;
    return dr * dr + dg * dg + db * db;
}

int nearest_cube_level(int value)
{
    int best = 0;
    for (int level = 1; level < 6; ++level) {
        if (std::abs(cube_levels[static_cast<std::size_t>(level)] - value) <
            std::abs(cube_levels[static_cast<std::size_t>(best)] - value)) {
            best = level;
        }
    }
    return best;
}

// Lit dots per character in the fonts a 50-row page shows: block 0 the 8x8 font, block 1 the top
// eight lines of the 16-line font.
struct FontCoverage {
    std::array<std::uint8_t, 256> small_font{};
    std::array<std::uint8_t, 256> tall_font_top{};
};

const FontCoverage& font_coverage()
{
    static const FontCoverage coverage = [] {
        FontCoverage counted;
        for (std::size_t character = 0; character < 256; ++character) {
            int small = 0;
            int tall = 0;
            for (std::size_t line = 0; line < 8; ++line) {
                small += std::popcount(font_8x8[character * 8 + line]);
                tall += std::popcount(font_8x16[character * 16 + line]);
            }
            counted.small_font[character] = static_cast<std::uint8_t>(small);
            counted.tall_font_top[character] = static_cast<std::uint8_t>(tall);
        }
        return counted;
    }();
    return coverage;
}

// Not for palette_16, whose codes are the text colours' numbers.
std::uint32_t colour_code(std::uint32_t rgb, ColourDepth depth)
{
    return depth == ColourDepth::true_colour ? (true_colour_code | rgb)
                                             : nearest_palette_index(rgb);
}

// Which text colour shows colour register `index` (each of the 16 shows its own register).
constexpr std::array<std::uint8_t, 256> text_colour_of_register = [] {
    std::array<std::uint8_t, 256> colours{};
    for (std::size_t colour = 0; colour < text_colour_registers.size(); ++colour) {
        colours[text_colour_registers[colour]] = static_cast<std::uint8_t>(colour);
    }
    return colours;
}();

// `lit` of `total` dots in the foreground, the rest in the background, per component, rounded.
std::uint32_t mix(std::uint32_t foreground, std::uint32_t background, int lit, int total)
{
    std::uint32_t mixed = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int front = static_cast<int>((foreground >> shift) & 0xFF);
        const int back = static_cast<int>((background >> shift) & 0xFF);
        const int component = (front * lit + back * (total - lit) + total / 2) / total;
        mixed |= static_cast<std::uint32_t>(component) << shift;
    }
    return mixed;
}

// What one composition needs of the adapter: the page, and each attribute's two colours (under
// this picture's registers and blink phase) worked out once rather than per cell.
struct ColourPair {
    std::uint32_t foreground;
    std::uint32_t background;
};
struct PageView {
    const VgaSnapshot& snapshot;
    const std::array<std::int8_t, 256>& quarters;
    std::array<ColourPair, 256> attribute_rgbs{};
    std::array<ColourPair, 256> attribute_codes{};
};

// Terminal colour codes of mean colours, remembered for one picture: a part's picture has few
// distinct colours, and the 256-colour search is the dear part of a cell.
struct CodeCache {
    std::array<std::uint32_t, 1024> rgbs;
    std::array<std::uint32_t, 1024> codes{};
    CodeCache() { rgbs.fill(any_colour); }
    std::uint32_t code(std::uint32_t rgb, ColourDepth depth)
    {
        if (depth == ColourDepth::true_colour) {
            return true_colour_code | rgb;
        }
        const std::size_t slot = (rgb * 2654435761u) >> 22;
        if (rgbs[slot] != rgb) {
            rgbs[slot] = rgb;
            codes[slot] = nearest_palette_index(rgb);
        }
        return codes[slot];
    }
};

// pixel_character_quarters of every character, looked up rather than called for each cell.
const std::array<std::int8_t, 256>& character_quarters()
{
    static const std::array<std::int8_t, 256> quarters = [] {
        std::array<std::int8_t, 256> table{};
        for (std::size_t character = 0; character < table.size(); ++character) {
            table[character] = static_cast<std::int8_t>(
                pixel_character_quarters(static_cast<std::uint8_t>(character)));
        }
        return table;
    }();
    return quarters;
}

TerminalCell full_cell(const PageView& view, std::size_t cell)
{
    const std::uint8_t character = view.snapshot.page[2 * cell];
    const ColourPair colours = view.attribute_codes[view.snapshot.page[2 * cell + 1]];
    switch (view.quarters[character]) {
    case 0:
        return {U' ', any_colour, colours.background};
    case 4:
        return {cp437_unicode[character], colours.foreground, any_colour};
    default:
        return {cp437_unicode[character], colours.foreground, colours.background};
    }
}

// The colour a text cell shows on average: its share of lit dots in the foreground.
std::uint32_t mean_rgb(const PageView& view, std::size_t cell)
{
    const std::uint8_t character = view.snapshot.page[2 * cell];
    const ColourPair colours = view.attribute_rgbs[view.snapshot.page[2 * cell + 1]];
    const std::uint32_t foreground = colours.foreground;
    const std::uint32_t background = colours.background;
    const int quarters = view.quarters[character];
    if (quarters >= 0) {
        return mix(foreground, background, quarters, 4);
    }
    const auto& coverage = font_coverage();
    const int lit = view.snapshot.font_block == 0 ? coverage.small_font[character]
                                                  : coverage.tall_font_top[character];
    return mix(foreground, background, lit, 64);
}

TerminalCell half_cell(const PageView& view, std::size_t upper, ColourDepth depth, CodeCache& cache)
{
    const std::uint32_t top = cache.code(mean_rgb(view, upper), depth);
    const std::uint32_t bottom = cache.code(mean_rgb(view, upper + page_columns), depth);
    if (top == bottom) {
        return {U' ', any_colour, bottom};
    }
    return {upper_half_block, top, bottom};
}

// Gives the 24-bit colours of a half-block picture places in the terminal's palette, the colours
// it had before keeping theirs, so a picture like the last sends few OSC 4. False (nothing
// changed) when there are more than 16.
bool place_in_palette(TerminalPicture& picture)
{
    std::array<std::uint32_t, terminal_palette_size> used{};
    std::size_t used_count = 0;
    const auto note = [&](std::uint32_t code) {
        if (code == any_colour) {
            return true;
        }
        for (std::size_t index = 0; index < used_count; ++index) {
            if (used[index] == code) {
                return true;
            }
        }
        if (used_count == used.size()) {
            return false;
        }
        used[used_count++] = code;
        return true;
    };
    for (const auto& cell : picture.cells) {
        if (!note(cell.foreground) || !note(cell.background)) {
            return false;
        }
    }
    auto palette = picture.palette;
    std::array<std::uint32_t, terminal_palette_size> slot_of{};
    std::array<bool, terminal_palette_size> taken{};
    std::array<bool, terminal_palette_size> placed{};
    for (std::size_t index = 0; index < used_count; ++index) {
        const std::uint32_t rgb = used[index] & 0xFFFFFF;
        for (std::size_t slot = 0; slot < terminal_palette_size; ++slot) {
            if (!taken[slot] && palette[slot] == rgb) {
                taken[slot] = placed[index] = true;
                slot_of[index] = static_cast<std::uint32_t>(slot);
                break;
            }
        }
    }
    std::size_t free_slot = 0;
    for (std::size_t index = 0; index < used_count; ++index) {
        if (placed[index]) {
            continue;
        }
        while (taken[free_slot]) {
            ++free_slot;
        }
        taken[free_slot] = true;
        palette[free_slot] = used[index] & 0xFFFFFF;
        slot_of[index] = static_cast<std::uint32_t>(free_slot);
    }
    const auto slot = [&](std::uint32_t code) {
        if (code == any_colour) {
            return code;
        }
        const auto* found =
            std::find(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(used_count), code);
        return slot_of[static_cast<std::size_t>(found - used.begin())];
    };
    for (auto& cell : picture.cells) {
        cell.foreground = slot(cell.foreground);
        cell.background = slot(cell.background);
    }
    picture.palette = palette;
    return true;
}

// ---- encoding ----

struct Pen {
    std::uint32_t foreground;
    std::uint32_t background;
};

void append_number(std::string& out, unsigned value)
{
    std::array<char, 10> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

std::size_t utf8_size(char32_t character)
{
    const auto code = static_cast<std::uint32_t>(character);
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

void append_utf8(std::string& out, char32_t character)
{
    const auto code = static_cast<std::uint32_t>(character);
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    std::array<char, 4> bytes{};
    if (code < 0x800) {
        bytes = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
        bytes = {static_cast<char>(0xE0 | (code >> 12)),
                 static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (code & 0x3F))};
    } else {
        bytes = {static_cast<char>(0xF0 | (code >> 18)),
                 static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (code & 0x3F))};
    }
    out.append(bytes.data(), utf8_size(character));
}

// The digits of 0..255, the numbers colour codes are made of.
struct SmallNumber {
    std::array<char, 4> digits; // copied whole, the size counted
    std::uint8_t size;
};
constexpr std::array<SmallNumber, 256> small_numbers = [] {
    std::array<SmallNumber, 256> numbers{};
    for (unsigned value = 0; value < 256; ++value) {
        auto& number = numbers[value];
        number.size = static_cast<std::uint8_t>(value >= 100 ? 3 : value >= 10 ? 2 : 1);
        for (unsigned at = number.size, rest = value; at > 0; --at, rest /= 10) {
            number.digits[at - 1] = static_cast<char>('0' + rest % 10);
        }
    }
    return numbers;
}();

// One SGR setting a foreground, a background or both (any_colour: left as it is), built on the
// stack and appended at once: a picture in 24-bit colour is mostly these.
void append_colours(std::string& out, std::uint32_t foreground, std::uint32_t background)
{
    std::array<char, 52> bytes; // the longest, two 24-bit colours, is 36
    std::size_t size = 0;
    const auto add_number = [&](unsigned value) {
        const SmallNumber& number = small_numbers[value & 0xFF];
        std::memcpy(bytes.data() + size, number.digits.data(), number.digits.size());
        size += number.size;
    };
    const auto add_colour = [&](bool is_foreground, std::uint32_t code) {
        if (code < 16) {
            // 30-37 and 90-97, 40-47 and 100-107.
            add_number((is_foreground ? 30u : 40u) + (code < 8 ? code : code - 8 + 60));
            return;
        }
        bytes[size++] = is_foreground ? '3' : '4';
        bytes[size++] = '8';
        bytes[size++] = ';';
        if (code < 256) {
            bytes[size++] = '5';
            bytes[size++] = ';';
            add_number(code);
            return;
        }
        bytes[size++] = '2';
        for (int shift = 16; shift >= 0; shift -= 8) {
            bytes[size++] = ';';
            add_number((code >> shift) & 0xFF);
        }
    };
    bytes[size++] = '\x1b';
    bytes[size++] = '[';
    if (foreground != any_colour) {
        add_colour(true, foreground);
    }
    if (background != any_colour) {
        if (foreground != any_colour) {
            bytes[size++] = ';';
        }
        add_colour(false, background);
    }
    bytes[size++] = 'm';
    out.append(bytes.data(), size);
}

constexpr char32_t full_block = U'\u2588';

// The one colour a blank or a full block shows; any_colour for any other cell. The two are the
// same picture, so either may stand for the other, whichever the pen makes cheaper.
std::uint32_t solid_colour(const TerminalCell& cell)
{
    return cell.character == U' '         ? cell.background
           : cell.character == full_block ? cell.foreground
                                          : any_colour;
}

bool same_cell(const TerminalCell& wanted, const TerminalCell& shown)
{
    return wanted.character == shown.character &&
           (wanted.foreground == any_colour || wanted.foreground == shown.foreground) &&
           (wanted.background == any_colour || wanted.background == shown.background);
}

bool cell_matches(const TerminalCell& wanted, const TerminalCell& shown)
{
    const std::uint32_t solid = solid_colour(wanted);
    if (solid != any_colour && solid == solid_colour(shown)) {
        return true;
    }
    return same_cell(wanted, shown);
}

// Writes one cell at the cursor; returns the cell as the terminal now stores it. A solid cell in
// a colour the pen lacks sets the background, or the foreground where `keep_background` (the
// cells to come need the background the pen has).
TerminalCell emit_cell(Pen& pen, const TerminalCell& wanted, std::string& out,
                       bool keep_background = false)
{
    // A solid cell takes the colour the pen has: a blank (one byte) on its background, else a
    // full block in its foreground, else a blank or a full block after one colour code.
    if (const std::uint32_t solid = solid_colour(wanted); solid != any_colour) {
        if (pen.background != solid && keep_background && pen.foreground != solid) {
            append_colours(out, solid, any_colour);
            pen.foreground = solid;
        }
        if (pen.background != solid && pen.foreground == solid) {
            append_utf8(out, full_block);
            return {full_block, pen.foreground, pen.background};
        }
        if (pen.background != solid) {
            append_colours(out, any_colour, solid);
            pen.background = solid;
        }
        out += ' ';
        return {U' ', pen.foreground, pen.background};
    }
    const bool set_foreground =
        wanted.foreground != any_colour && wanted.foreground != pen.foreground;
    const bool set_background =
        wanted.background != any_colour && wanted.background != pen.background;
    if (set_foreground || set_background) {
        append_colours(out, set_foreground ? wanted.foreground : any_colour,
                       set_background ? wanted.background : any_colour);
        if (set_foreground) {
            pen.foreground = wanted.foreground;
        }
        if (set_background) {
            pen.background = wanted.background;
        }
    }
    append_utf8(out, wanted.character);
    return {wanted.character, pen.foreground, pen.background};
}

// ---- cursor moves ----

// Cursor moves and colour codes are weighed by their sizes, counted rather than built: a
// picture weighs many and sends few.
std::size_t digit_count(unsigned value)
{
    return value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : value < 10000 ? 4 : 10;
}

// CSI n final, n left out where it is 1, the default of every move here.
std::size_t control_size(unsigned count)
{
    return 3 + (count != 1 ? digit_count(count) : 0);
}

void append_control(std::string& out, unsigned count, char final_byte)
{
    std::array<char, 16> bytes{'\x1b', '['};
    char* end = bytes.data() + 2;
    if (count != 1) {
        end = std::to_chars(end, bytes.data() + bytes.size() - 1, count).ptr;
    }
    *end++ = final_byte;
    out.append(bytes.data(), end);
}

// The ways along a line, and up or down it, that a move is made of.
enum class Along { stay, carriage_return, absolute, forward, back, backspaces };
enum class Upright { none, index, next_line, reverse_index, count, absolute, position };

struct Move {
    Upright vertical = Upright::position;
    Along horizontal = Along::stay;
    std::size_t size = 0;
};

// The shortest way along a line from column `from` to `column`: a carriage return, a relative
// move (forward, back, or backspaces), or the absolute column (CHA).
Move along_line(int from, int column)
{
    if (from == column) {
        return {Upright::none, Along::stay, 0};
    }
    if (column == 0) {
        return {Upright::none, Along::carriage_return, 1};
    }
    Move best{Upright::none, Along::absolute, control_size(static_cast<unsigned>(column + 1))};
    Move relative{Upright::none, Along::forward, 0};
    if (column > from) {
        relative.size = control_size(static_cast<unsigned>(column - from));
    } else if (from - column <= 3) {
        relative = {Upright::none, Along::backspaces, static_cast<std::size_t>(from - column)};
    } else {
        relative = {Upright::none, Along::back, control_size(static_cast<unsigned>(from - column))};
    }
    // A carriage return and a move forward is never shorter than the absolute column.
    return relative.size < best.size ? relative : best;
}

// The shortest move from the cursor to (line, column), short of rewriting cells in between: an
// absolute position (CUP, all a cursor we cannot tell the place of can take), or a move up or
// down (index, reverse index, next line, CUU, CUD or the absolute line VPA) and then along.
Move shortest_move(const TerminalScreen& screen, int line, int column)
{
    Move best{Upright::position, Along::stay,
              3 + (line > 0 || column > 0 ? digit_count(static_cast<unsigned>(line + 1)) : 0) +
                  (column > 0 ? 1 + digit_count(static_cast<unsigned>(column + 1)) : 0)};
    if (screen.cursor_line < 0) {
        return best;
    }
    const int down = line - screen.cursor_line;
    const Move along = along_line(screen.cursor_column, column);
    const auto consider = [&best](Upright vertical, std::size_t vertical_size, Move horizontal) {
        if (vertical_size + horizontal.size < best.size) {
            best = {vertical, horizontal.horizontal, vertical_size + horizontal.size};
        }
    };
    if (down == 0) {
        consider(Upright::none, 0, along);
        return best;
    }
    if (down == 1) {
        consider(Upright::index, 2, along);                     // down one, the column kept
        consider(Upright::next_line, 2, along_line(0, column)); // down one, to its start
    } else if (down == -1) {
        consider(Upright::reverse_index, 2, along); // up one, never at the top
    }
    consider(Upright::count, control_size(static_cast<unsigned>(std::abs(down))), along);
    consider(Upright::absolute, control_size(static_cast<unsigned>(line + 1)), along);
    return best;
}

std::size_t horizontal_size(int from, int column)
{
    if (from == column) {
        return 0;
    }
    if (column == 0) {
        return 1;
    }
    const std::size_t absolute = control_size(static_cast<unsigned>(column + 1));
    const std::size_t relative = column > from ? control_size(static_cast<unsigned>(column - from))
                                 : from - column <= 3
                                     ? static_cast<std::size_t>(from - column)
                                     : control_size(static_cast<unsigned>(from - column));
    return std::min(absolute, relative);
}

// shortest_move(...).size, counted the quick way: runs being weighed ask it often.
std::size_t move_size(const TerminalScreen& screen, int line, int column)
{
    if (screen.cursor_line == line && screen.cursor_column == column) {
        return 0;
    }
    const std::size_t position =
        3 + (line > 0 || column > 0 ? digit_count(static_cast<unsigned>(line + 1)) : 0) +
        (column > 0 ? 1 + digit_count(static_cast<unsigned>(column + 1)) : 0);
    if (screen.cursor_line < 0) {
        return position;
    }
    const int down = line - screen.cursor_line;
    const std::size_t along = horizontal_size(screen.cursor_column, column);
    if (down == 0) {
        return std::min(position, along);
    }
    std::size_t best = position;
    if (down == 1) {
        best = std::min({best, 2 + along, 2 + horizontal_size(0, column)});
    } else if (down == -1) {
        best = std::min(best, 2 + along);
    }
    const std::size_t vertical = std::min(control_size(static_cast<unsigned>(std::abs(down))),
                                          control_size(static_cast<unsigned>(line + 1)));
    return std::min(best, vertical + along);
}

void append_move(std::string& out, const TerminalScreen& screen, const Move& move, int line,
                 int column)
{
    const int down = line - screen.cursor_line;
    switch (move.vertical) {
    case Upright::none:
        break;
    case Upright::index:
        out += "\033D";
        break;
    case Upright::next_line:
        out += "\033E";
        break;
    case Upright::reverse_index:
        out += "\033M";
        break;
    case Upright::count:
        append_control(out, static_cast<unsigned>(std::abs(down)), down > 0 ? 'B' : 'A');
        break;
    case Upright::absolute:
        append_control(out, static_cast<unsigned>(line + 1), 'd');
        break;
    case Upright::position: {
        // Room for two numbers of 11 digits, the ';' and the 'H' after each.
        std::array<char, 32> bytes{'\x1b', '['};
        char* end = bytes.data() + 2;
        if (line > 0 || column > 0) {
            end = std::to_chars(end, bytes.data() + 13, line + 1).ptr;
        }
        if (column > 0) {
            *end++ = ';';
            end = std::to_chars(end, bytes.data() + 25, column + 1).ptr;
        }
        *end++ = 'H';
        out.append(bytes.data(), end);
        return;
    }
    }
    const int from = move.vertical == Upright::next_line ? 0 : screen.cursor_column;
    switch (move.horizontal) {
    case Along::stay:
        break;
    case Along::carriage_return:
        out += '\r';
        break;
    case Along::absolute:
        append_control(out, static_cast<unsigned>(column + 1), 'G');
        break;
    case Along::forward:
        append_control(out, static_cast<unsigned>(column - from), 'C');
        break;
    case Along::back:
        append_control(out, static_cast<unsigned>(from - column), 'D');
        break;
    case Along::backspaces:
        out.append(static_cast<std::size_t>(from - column), '\b');
        break;
    }
}

std::size_t colour_part_size(bool is_foreground, std::uint32_t code)
{
    if (code < 16) {
        return !is_foreground && code >= 8 ? 3 : 2;
    }
    if (code < 256) {
        return 5 + digit_count(code);
    }
    return 7 + digit_count((code >> 16) & 0xFF) + digit_count((code >> 8) & 0xFF) +
           digit_count(code & 0xFF);
}

// What emit_cell sends for `wanted` with the pen `pen` (the pen left as emit_cell leaves it),
// where the cell is not told to keep the background.
std::size_t cell_size(Pen& pen, const TerminalCell& wanted)
{
    if (const std::uint32_t solid = solid_colour(wanted); solid != any_colour) {
        if (pen.background == solid) {
            return 1;
        }
        if (pen.foreground == solid) {
            return utf8_size(full_block);
        }
        pen.background = solid;
        return 3 + colour_part_size(false, solid) + 1;
    }
    const bool set_foreground =
        wanted.foreground != any_colour && wanted.foreground != pen.foreground;
    const bool set_background =
        wanted.background != any_colour && wanted.background != pen.background;
    std::size_t size = utf8_size(wanted.character);
    if (set_foreground || set_background) {
        size += 3 + (set_foreground && set_background ? 1 : 0);
    }
    if (set_foreground) {
        size += colour_part_size(true, wanted.foreground);
        pen.foreground = wanted.foreground;
    }
    if (set_background) {
        size += colour_part_size(false, wanted.background);
        pen.background = wanted.background;
    }
    return size;
}

// A cell the terminal shows, to be written again as it is: colours we cannot tell left as any.
TerminalCell again(TerminalCell shown)
{
    shown.foreground = shown.foreground == unknown_colour ? any_colour : shown.foreground;
    shown.background = shown.background == unknown_colour ? any_colour : shown.background;
    return shown;
}

// What writing the `gap` unchanged cells before `at` again costs, where that is under `limit`;
// else at least `limit`. `pen` is left as the rewrite leaves it.
std::size_t rewrite_size(const TerminalScreen& screen, Pen& pen, std::size_t at, int gap,
                         std::size_t limit)
{
    std::size_t size = 0;
    for (std::size_t index = at - static_cast<std::size_t>(gap); index < at && size < limit;
         ++index) {
        size += cell_size(pen, again(screen.cells[index]));
    }
    return size;
}

void advance_cursor(TerminalScreen& screen, int cells = 1)
{
    // Past the last column terminals differ (a pending wrap or not): position afresh.
    screen.cursor_column += cells;
    if (screen.cursor_column >= screen.columns) {
        screen.cursor_line = -1;
        screen.cursor_column = -1;
    }
}

// Puts the cursor at (line, column) the cheapest way: the shortest move, or rewriting the few
// unchanged cells in between.
void move_cursor(TerminalScreen& screen, Pen& pen, int line, int column, std::string& out)
{
    if (screen.cursor_line == line && screen.cursor_column == column) {
        return;
    }
    const Move move = shortest_move(screen, line, column);
    const int gap = column - screen.cursor_column;
    if (screen.cursor_line == line && gap > 0 && gap <= longest_rewritten_gap) {
        const std::size_t at = static_cast<std::size_t>(line * screen.columns + column);
        Pen rewrite_pen = pen;
        if (rewrite_size(screen, rewrite_pen, at, gap, move.size) < move.size) {
            for (std::size_t index = at - static_cast<std::size_t>(gap); index < at; ++index) {
                screen.cells[index] = emit_cell(pen, again(screen.cells[index]), out);
            }
            screen.cursor_column = column;
            return;
        }
    }
    append_move(out, screen, move, line, column);
    screen.cursor_line = line;
    screen.cursor_column = column;
}

// Whether a solid cell at `at` in a colour the pen lacks should keep the pen's background: the
// next few cells to be written need it, and none needs the foreground. Either colour serves a
// solid cell, so the one needed later (or not at all) is the one to give up.
bool background_needed_next(const TerminalPicture& picture, const TerminalScreen& screen,
                            const Pen& pen, std::size_t at)
{
    constexpr int changed_cells_looked_at = 8;
    constexpr std::size_t cells_looked_at = 32;
    const std::uint32_t solid = solid_colour(picture.cells[at]);
    if (solid == any_colour || solid == pen.foreground || solid == pen.background) {
        return false;
    }
    int changed = 0;
    const std::size_t end = std::min(picture.cells.size(), at + 1 + cells_looked_at);
    for (std::size_t next = at + 1; next < end && changed < changed_cells_looked_at; ++next) {
        const TerminalCell& wanted = picture.cells[next];
        if (cell_matches(wanted, screen.cells[next])) {
            continue;
        }
        ++changed;
        const std::uint32_t next_solid = solid_colour(wanted);
        if (next_solid == solid) {
            return false; // the new colour again: the background is dearer to set
        }
        const bool needs_foreground = next_solid != any_colour
                                          ? next_solid == pen.foreground
                                          : wanted.foreground == pen.foreground;
        const bool needs_background = next_solid != any_colour
                                          ? next_solid == pen.background
                                          : wanted.background == pen.background;
        if (needs_foreground || needs_background) {
            return needs_background && !needs_foreground;
        }
    }
    return false;
}

// After a cell just written at the cursor, the cells after it on its line that it would do for,
// as far as the last of them that needs writing, in one REP (CSI n b) where that is shorter
// than writing them. Returns how many it wrote.
int repeat_cell(const TerminalPicture& picture, TerminalScreen& screen, int line, int column,
                const TerminalCell& shown, std::string& out)
{
    const auto row = static_cast<std::size_t>(line * picture.columns);
    int count = 0;
    for (int next = column + 1, run = 1; next < picture.columns; ++next, ++run) {
        const std::size_t at = row + static_cast<std::size_t>(next);
        if (!cell_matches(picture.cells[at], shown)) {
            break;
        }
        if (!cell_matches(picture.cells[at], screen.cells[at])) {
            count = run;
        }
    }
    if (count == 0 || control_size(static_cast<unsigned>(count)) >=
                          static_cast<std::size_t>(count) * utf8_size(shown.character)) {
        return 0;
    }
    append_control(out, static_cast<unsigned>(count), 'b');
    std::fill_n(screen.cells.begin() + static_cast<std::ptrdiff_t>(row) + column + 1, count, shown);
    advance_cursor(screen, count);
    return count;
}

// ---- the order cells are written in ----

// Changed cells next to each other on a line, [first, end): the unit the writes are ordered in.
struct PendingRun {
    int line;
    int first;
    int end;
    // The colours the run's first cell wants: its solid colour (any_colour where it has none),
    // else its foreground and background. Looked at far more often than the cell is written.
    std::uint32_t solid = any_colour;
    std::uint32_t foreground = any_colour;
    std::uint32_t background = any_colour;
    bool done() const { return first >= end; }
    void take_colours(const TerminalCell& cell)
    {
        solid = solid_colour(cell);
        foreground = cell.foreground;
        background = cell.background;
    }
    // Whether the pen has the colours the first cell shows, so it takes no colour code.
    bool served_by(const Pen& pen) const
    {
        if (solid != any_colour) {
            return solid == pen.background || solid == pen.foreground;
        }
        return (foreground == any_colour || foreground == pen.foreground) &&
               (background == any_colour || background == pen.background);
    }
};

// Each line's runs are also listed by colour (the first cell's solid colour or else its
// foreground, hashed into one of a few lists), in reading order, so the runs near the cursor
// that the pen can start without a colour code are found without looking at the others.
constexpr std::size_t colour_lists = 16;
// A picture of more changed runs than this (a tenth of an 80x50 picture's cells) is written in
// reading order.
constexpr std::size_t most_runs_ordered = 400;

std::size_t colour_list_of(std::uint32_t code)
{
    return (code * 2654435761u) >> 28;
}

std::uint32_t list_colour(const TerminalCell& cell)
{
    const std::uint32_t solid = solid_colour(cell);
    return solid != any_colour             ? solid
           : cell.foreground != any_colour ? cell.foreground
                                           : cell.background;
}

struct RunLists {
    std::vector<PendingRun> runs;           // reading order
    std::vector<std::int32_t> listed;       // indices into runs, by line, then colour list
    std::vector<std::int32_t> listed_first; // the first column of each listed run, as collected
    std::vector<std::int32_t> list_starts;  // where each (line, list) starts in listed; one more
};

// What starting `run` from the cursor and pen as they are costs: the move (or the cells in
// between written again) and the first cell's colours and character.
std::size_t run_start_size(const TerminalPicture& picture, const TerminalScreen& screen,
                           const Pen& pen, const PendingRun& run)
{
    const auto at = static_cast<std::size_t>(run.line * picture.columns + run.first);
    const std::size_t move = move_size(screen, run.line, run.first);
    const int gap = run.first - screen.cursor_column;
    if (screen.cursor_line == run.line && gap > 0 && gap <= longest_rewritten_gap) {
        Pen after = pen;
        const std::size_t rewrite = rewrite_size(screen, after, at, gap, move);
        if (rewrite < move) {
            return rewrite + cell_size(after, picture.cells[at]);
        }
    }
    Pen after = pen;
    return move + cell_size(after, picture.cells[at]);
}

// Drops from the start of `run` the cells that need nothing any more (a REP wrote them).
void trim_run(const TerminalPicture& picture, const TerminalScreen& screen, PendingRun& run)
{
    const auto row = static_cast<std::size_t>(run.line * picture.columns);
    const int first = run.first;
    while (run.first < run.end &&
           cell_matches(picture.cells[row + static_cast<std::size_t>(run.first)],
                        screen.cells[row + static_cast<std::size_t>(run.first)])) {
        ++run.first;
    }
    if (run.first != first && !run.done()) {
        run.take_colours(picture.cells[row + static_cast<std::size_t>(run.first)]);
    }
}

// Writes the cells of `run` that still need it.
void write_run(const TerminalPicture& picture, TerminalScreen& screen, Pen& pen,
               const PendingRun& run, TerminalFeatures features, std::string& out)
{
    const auto row = static_cast<std::size_t>(run.line * picture.columns);
    for (int column = run.first; column < run.end; ++column) {
        const auto at = row + static_cast<std::size_t>(column);
        // Only a REP writes cells ahead of the cursor, so without one every cell needs writing.
        if (features.repeat && cell_matches(picture.cells[at], screen.cells[at])) {
            continue;
        }
        move_cursor(screen, pen, run.line, column, out);
        const TerminalCell shown = emit_cell(pen, picture.cells[at], out,
                                             background_needed_next(picture, screen, pen, at));
        screen.cells[at] = shown;
        advance_cursor(screen);
        if (features.repeat) {
            column += repeat_cell(picture, screen, run.line, column, shown, out);
        }
    }
}

// The changed cells of every line, as runs, and the runs listed by line and colour. `pictured`:
// the screen shows the picture screen.pictured holds, so a cell wanted alike needs nothing;
// screen.pictured is made `picture`, a changed line at a time.
void collect_runs(const TerminalPicture& picture, TerminalScreen& screen, bool pictured,
                  RunLists& lists)
{
    auto& runs = lists.runs;
    runs.clear();
    const auto width = static_cast<std::size_t>(picture.columns);
    for (int line = 0; line < picture.lines; ++line) {
        const auto row = static_cast<std::size_t>(line) * width;
        // TerminalCell has no padding, so equal bytes are equal cells.
        if (pictured && std::memcmp(&picture.cells[row], &screen.pictured[row],
                                    width * sizeof(TerminalCell)) == 0) {
            continue;
        }
        int first = -1;
        for (int column = 0; column <= picture.columns; ++column) {
            const auto at = row + static_cast<std::size_t>(column);
            const bool changed = column < picture.columns &&
                                 !(pictured && std::memcmp(&picture.cells[at], &screen.pictured[at],
                                                           sizeof(TerminalCell)) == 0) &&
                                 !cell_matches(picture.cells[at], screen.cells[at]);
            if (changed && first < 0) {
                first = column;
            } else if (!changed && first >= 0) {
                runs.push_back({line, first, column});
                runs.back().take_colours(picture.cells[row + static_cast<std::size_t>(first)]);
                first = -1;
            }
        }
        if (pictured) {
            std::copy_n(picture.cells.begin() + static_cast<std::ptrdiff_t>(row), width,
                        screen.pictured.begin() + static_cast<std::ptrdiff_t>(row));
        }
    }
    if (!pictured) {
        screen.pictured = picture.cells;
    }
    // A counting sort by (line, list), stable, so each list keeps reading order.
    auto& starts = lists.list_starts;
    starts.assign(static_cast<std::size_t>(picture.lines) * colour_lists + 1, 0);
    const auto key_of = [&](const PendingRun& run) {
        const TerminalCell& cell = picture.cells[static_cast<std::size_t>(run.line) * width +
                                                 static_cast<std::size_t>(run.first)];
        return static_cast<std::size_t>(run.line) * colour_lists +
               colour_list_of(list_colour(cell));
    };
    for (const auto& run : runs) {
        ++starts[key_of(run) + 1];
    }
    for (std::size_t key = 1; key < starts.size(); ++key) {
        starts[key] += starts[key - 1];
    }
    lists.listed.resize(runs.size());
    lists.listed_first.resize(runs.size());
    thread_local std::vector<std::int32_t> filled;
    filled.assign(starts.begin(), starts.end() - 1);
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const auto place = static_cast<std::size_t>(filled[key_of(runs[index])]++);
        lists.listed[place] = static_cast<std::int32_t>(index);
        lists.listed_first[place] = runs[index].first;
    }
}

// Writes the changed cells run by run. Reading order, but where the next run in it needs a
// colour code, the cheapest to start of it and the runs nearest the cursor on its line and the
// lines either side that the pen already serves: an edge that moves down the picture in one
// colour is then followed down, a short move and no colour code a line.
void write_changes(const TerminalPicture& picture, TerminalScreen& screen, Pen& pen, bool pictured,
                   TerminalFeatures features, std::string& out)
{
    // Kept from picture to picture, so ordering the writes allocates nothing.
    thread_local RunLists lists;
    collect_runs(picture, screen, pictured, lists);
    auto& runs = lists.runs;
    const auto width = static_cast<std::size_t>(picture.columns);
    const auto first_cell = [&](const PendingRun& run) -> const TerminalCell& {
        return picture.cells[static_cast<std::size_t>(run.line) * width +
                             static_cast<std::size_t>(run.first)];
    };
    // A picture of many runs is written in reading order: the search costs a step of each run,
    // and where runs crowd the lines the next in reading order is close anyway.
    const bool search = runs.size() <= most_runs_ordered;
    // Runs of other colours in a list passed over before giving up on a direction.
    constexpr int others_passed = 1;
    std::size_t first_left = 0;
    while (true) {
        while (first_left < runs.size() && runs[first_left].done()) {
            ++first_left;
        }
        if (first_left == runs.size()) {
            break;
        }
        PendingRun* best = &runs[first_left];
        if (features.repeat) {
            trim_run(picture, screen, *best); // a REP may have written its start
            if (best->done()) {
                continue;
            }
        }
        std::size_t best_size = run_start_size(picture, screen, pen, *best);
        // A candidate: whether it is one the pen serves (then the search that way ends).
        const auto consider = [&](std::int32_t index) {
            PendingRun& run = runs[static_cast<std::size_t>(index)];
            if (!run.done() && features.repeat) {
                trim_run(picture, screen, run); // a REP may have written its start
            }
            if (run.done() || &run == best || !run.served_by(pen)) {
                return false;
            }
            // Another line's run is a move and the cell, a blank on the pen's background or
            // else a full block or the character; on the cursor's line the cells before it may
            // be written again instead.
            const std::size_t cell = run.solid == pen.background ? 1
                                     : run.solid != any_colour
                                         ? utf8_size(full_block)
                                         : utf8_size(first_cell(run).character);
            const std::size_t size = run.line == screen.cursor_line
                                         ? run_start_size(picture, screen, pen, run)
                                         : move_size(screen, run.line, run.first) + cell;
            if (size < best_size) {
                best = &run;
                best_size = size;
            }
            return true;
        };
        // Only a run that needs a colour code makes it worth looking for one that does not.
        if (search && screen.cursor_line >= 0 && !best->served_by(pen)) {
            const std::size_t background_list = colour_list_of(pen.background);
            const std::size_t foreground_list = colour_list_of(pen.foreground);
            const int from_line = std::max(0, screen.cursor_line - 1);
            const int to_line = std::min(picture.lines - 1, screen.cursor_line + 1);
            for (int line = from_line; line <= to_line; ++line) {
                for (const std::size_t list : {background_list, foreground_list}) {
                    const std::size_t key = static_cast<std::size_t>(line) * colour_lists + list;
                    const std::int32_t* firsts = lists.listed_first.data();
                    const std::int32_t begin = lists.list_starts[key];
                    const std::int32_t end = lists.list_starts[key + 1];
                    // Trimming moves a run's start only within it, so the order holds.
                    const auto after = static_cast<std::int32_t>(
                        std::lower_bound(firsts + begin, firsts + end, screen.cursor_column) -
                        firsts);
                    for (std::int32_t at = after; at < end && at - after <= others_passed; ++at) {
                        if (consider(lists.listed[static_cast<std::size_t>(at)])) {
                            break;
                        }
                    }
                    for (std::int32_t at = after - 1;
                         at >= begin && after - at <= others_passed + 1; --at) {
                        if (consider(lists.listed[static_cast<std::size_t>(at)])) {
                            break;
                        }
                    }
                    if (foreground_list == background_list) {
                        break;
                    }
                }
            }
        }
        write_run(picture, screen, pen, *best, features, out);
        best->first = best->end;
    }
}

} // namespace

std::uint8_t nearest_palette_index(std::uint32_t rgb)
{
    const int red = static_cast<int>((rgb >> 16) & 0xFF);
    const int green = static_cast<int>((rgb >> 8) & 0xFF);
    const int blue = static_cast<int>(rgb & 0xFF);
    // The cube is separable: the nearest level per component is the nearest entry.
    const int cube_red = nearest_cube_level(red);
    const int cube_green = nearest_cube_level(green);
    const int cube_blue = nearest_cube_level(blue);
    const int cube_distance = squared_distance(rgb, cube_levels[static_cast<std::size_t>(cube_red)],
                                               cube_levels[static_cast<std::size_t>(cube_green)],
                                               cube_levels[static_cast<std::size_t>(cube_blue)]);
    // The nearest grey (8 + 10k) is the one nearest the components' mean.
    const int mean = (red + green + blue + 1) / 3;
    const int grey_step = std::clamp((mean - 8 + 5) / 10, 0, 23);
    int best_grey = grey_step;
    for (int step = std::max(grey_step - 1, 0); step <= std::min(grey_step + 1, 23); ++step) {
        const int level = 8 + 10 * step;
        const int best_level = 8 + 10 * best_grey;
        if (squared_distance(rgb, level, level, level) <
            squared_distance(rgb, best_level, best_level, best_level)) {
            best_grey = step;
        }
    }
    const int grey_level = 8 + 10 * best_grey;
    if (squared_distance(rgb, grey_level, grey_level, grey_level) < cube_distance) {
        return static_cast<std::uint8_t>(232 + best_grey);
    }
    return static_cast<std::uint8_t>(16 + 36 * cube_red + 6 * cube_green + cube_blue);
}

PictureLayout choose_layout(int rows, int lines)
{
    return lines < rows && rows == 50 ? PictureLayout::half_block : PictureLayout::full;
}

namespace {

// Where the page lies in a terminal of `columns` x `lines`: the text rows or lines it shows
// (first to end), the page columns, and the terminal cell of the page's top left.
struct PagePlace {
    int top, left, first_line, end_line, first_column, end_column;
};

PagePlace page_place(int picture_lines, int columns, int lines)
{
    // Negative offsets crop; one line short crops the bottom, where a text screen is emptiest.
    const int top = (lines - picture_lines) / 2;
    const int left = (columns - page_columns) / 2;
    return {top,
            left,
            std::max(0, -top),
            std::min(picture_lines, lines - top),
            std::max(0, -left),
            std::min(page_columns, columns - left)};
}

// The same composition as the last but for the page's bytes: only the text cells that changed
// are composed again. False (nothing done) when anything else differs.
bool recompose_changed_cells(const VgaSnapshot& snapshot, bool blink_visible, int columns,
                             int lines, ColourDepth depth, ColourDepth overflow_depth,
                             TerminalPicture& picture)
{
    VgaSnapshot& from = picture.composed_from;
    if (!picture.composed || picture.columns != columns || picture.lines != lines ||
        picture.composed_depth != depth || picture.composed_overflow_depth != overflow_depth ||
        picture.composed_blink_visible != blink_visible || from.rows != snapshot.rows ||
        from.font_block != snapshot.font_block || from.blink != snapshot.blink ||
        from.registers != snapshot.registers) {
        return false;
    }
    PageView view{snapshot, character_quarters()};
    for (std::size_t attribute = 0; attribute < 256; ++attribute) {
        view.attribute_codes[attribute] = {picture.composed_codes[2 * attribute],
                                           picture.composed_codes[2 * attribute + 1]};
    }
    const PagePlace place = page_place(shown_rows(snapshot), columns, lines);
    for (int line = place.first_line; line < place.end_line; ++line) {
        const auto row_start =
            static_cast<std::size_t>(2 * (line * page_columns + place.first_column));
        if (std::memcmp(&snapshot.page[row_start], &from.page[row_start],
                        static_cast<std::size_t>(2 * (place.end_column - place.first_column))) ==
            0) {
            continue; // most rows of most pages
        }
        for (int column = place.first_column; column < place.end_column; ++column) {
            const auto cell = static_cast<std::size_t>(line * page_columns + column);
            if (snapshot.page[2 * cell] == from.page[2 * cell] &&
                snapshot.page[2 * cell + 1] == from.page[2 * cell + 1]) {
                continue;
            }
            from.page[2 * cell] = snapshot.page[2 * cell];
            from.page[2 * cell + 1] = snapshot.page[2 * cell + 1];
            const auto at =
                static_cast<std::size_t>((line + place.top) * columns + column + place.left);
            picture.cells[at] = full_cell(view, cell);
        }
    }
    return true;
}

} // namespace

void compose_picture(const VgaSnapshot& snapshot, bool blink_visible, int columns, int lines,
                     ColourDepth depth, TerminalPicture& picture, ColourDepth overflow_depth)
{
    if (overflow_depth == ColourDepth::palette_16) {
        overflow_depth = ColourDepth::true_colour;
    }
    columns = std::max(columns, 0);
    lines = std::max(lines, 0);
    const int rows = snapshot.rows == 50 ? 50 : 25;
    if (choose_layout(rows, lines) == PictureLayout::full &&
        recompose_changed_cells(snapshot, blink_visible, columns, lines, depth, overflow_depth,
                                picture)) {
        return;
    }
    picture.composed = false;
    picture.columns = columns;
    picture.lines = lines;
    picture.layout = choose_layout(rows, lines);
    const bool half = picture.layout == PictureLayout::half_block;
    const bool text_colours = depth == ColourDepth::palette_16 && !half;
    // Half blocks are mixed in 24-bit first, then given palette places if they fit.
    const ColourDepth cell_depth = depth != ColourDepth::palette_16 ? depth
                                   : half                           ? ColourDepth::true_colour
                                                                    : overflow_depth;
    std::uint32_t black = colour_code(0, cell_depth);
    if (text_colours) {
        for (std::size_t colour = 0; colour < terminal_palette_size; ++colour) {
            picture.palette[colour] = register_rgb(snapshot, text_colour_registers[colour]);
        }
        // A text colour that is black saves the letterbox its long colour code.
        const auto* found = std::find(picture.palette.begin(), picture.palette.end(), 0u);
        if (found != picture.palette.end()) {
            black = static_cast<std::uint32_t>(found - picture.palette.begin());
        }
    }
    picture.cells.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(lines),
                         TerminalCell{U' ', any_colour, black});

    const PagePlace place = page_place(half ? rows / 2 : rows, columns, lines);
    PageView view{snapshot, character_quarters()};
    for (std::size_t attribute = 0; attribute < 256; ++attribute) {
        const CellColours colours =
            cell_colours(static_cast<std::uint8_t>(attribute), snapshot.blink == 0, blink_visible);
        const ColourPair rgbs{register_rgb(snapshot, colours.foreground),
                              register_rgb(snapshot, colours.background)};
        view.attribute_rgbs[attribute] = rgbs;
        view.attribute_codes[attribute] =
            text_colours ? ColourPair{text_colour_of_register[colours.foreground],
                                      text_colour_of_register[colours.background]}
                         : ColourPair{colour_code(rgbs.foreground, cell_depth),
                                      colour_code(rgbs.background, cell_depth)};
    }
    CodeCache cache;
    for (int line = place.first_line; line < place.end_line; ++line) {
        for (int column = place.first_column; column < place.end_column; ++column) {
            const int row = half ? 2 * line : line;
            const auto cell = static_cast<std::size_t>(row * page_columns + column);
            const auto at =
                static_cast<std::size_t>((line + place.top) * columns + column + place.left);
            picture.cells[at] =
                half ? half_cell(view, cell, cell_depth, cache) : full_cell(view, cell);
        }
    }
    if (!half) {
        picture.composed = true;
        picture.composed_from = snapshot;
        picture.composed_blink_visible = blink_visible;
        picture.composed_depth = depth;
        picture.composed_overflow_depth = overflow_depth;
        for (std::size_t attribute = 0; attribute < 256; ++attribute) {
            picture.composed_codes[2 * attribute] = view.attribute_codes[attribute].foreground;
            picture.composed_codes[2 * attribute + 1] = view.attribute_codes[attribute].background;
        }
    }
    if (depth == ColourDepth::palette_16 && half && !place_in_palette(picture) &&
        overflow_depth == ColourDepth::palette_256) {
        compose_picture(snapshot, blink_visible, columns, lines, overflow_depth, picture);
    }
}

void forget_screen(TerminalScreen& screen)
{
    screen = TerminalScreen{};
}

void encode_picture(const TerminalPicture& picture, TerminalScreen& screen, std::string& out,
                    TerminalFeatures features)
{
    for (std::size_t colour = 0; colour < terminal_palette_size; ++colour) {
        const std::uint32_t wanted = picture.palette[colour];
        if (wanted != any_colour && wanted != screen.palette[colour]) {
            append_palette_colour(out, colour, wanted);
            screen.palette[colour] = wanted;
        }
    }
    if (picture.columns != screen.columns || picture.lines != screen.lines) {
        const auto palette = screen.palette; // a resize leaves the terminal's palette be
        screen = TerminalScreen{};
        screen.palette = palette;
        screen.columns = picture.columns;
        screen.lines = picture.lines;
        screen.cells.assign(picture.cells.size(),
                            TerminalCell{unknown_character, unknown_colour, unknown_colour});
    }
    // Every cell the terminal has already shows what the last picture wanted of it, so a cell
    // that the last picture wanted alike needs nothing, and a line that it wanted alike neither.
    const bool pictured = screen.pictured.size() == picture.cells.size();
    Pen pen{screen.foreground, screen.background};
    write_changes(picture, screen, pen, pictured, features, out);
    screen.foreground = pen.foreground;
    screen.background = pen.background;
}

void append_palette_colour(std::string& out, std::size_t index, std::uint32_t rgb)
{
    constexpr std::string_view hex = "0123456789abcdef";
    out += "\x1b]4;";
    append_number(out, static_cast<unsigned>(index));
    out += ";rgb:";
    for (int shift = 16; shift >= 0; shift -= 8) {
        out += hex[(rgb >> (shift + 4)) & 0xF];
        out += hex[(rgb >> shift) & 0xF];
        if (shift > 0) {
            out += '/';
        }
    }
    out += "\x1b\\";
}

// ---- the viewer's line ----

namespace {

constexpr std::uint32_t viewer_line_grey = 0xAAAAAA;
constexpr std::string_view push_title = "\x1b[22;2t"; // xterm's title stack
constexpr std::string_view pop_title = "\x1b[23;2t";

char printable(char character)
{
    return character >= 0x20 && character <= 0x7E ? character : '?';
}

} // namespace

int line_below_page(const TerminalPicture& picture, int rows)
{
    const int page_lines = picture.layout == PictureLayout::half_block ? rows / 2 : rows;
    const int top = (picture.lines - page_lines) / 2;
    const int below = top + page_lines;
    return top >= 0 && below < picture.lines ? below : -1;
}

void show_viewer_line(TerminalPicture& picture, int rows, ColourDepth depth,
                      ColourDepth overflow_depth, std::string_view text, ViewerLine& line,
                      std::string& out)
{
    const int below = text.empty() ? -1 : line_below_page(picture, rows);
    // The title goes back to the terminal's own when it is not where the line shows: popped,
    // and pushed again for a later line.
    const bool in_title = !text.empty() && below < 0;
    if (!in_title && !line.title.empty()) {
        out += pop_title;
        out += push_title;
        line.title.clear();
    }
    if (in_title) {
        std::string title = "textdemo: ";
        for (const char character : text) {
            title += printable(character);
        }
        if (title != line.title) {
            if (!line.title_pushed) {
                out += push_title;
                line.title_pushed = true;
            }
            out += "\x1b]2;" + title + "\x07";
            line.title = title;
        }
        return;
    }
    const int row = line_below_page(picture, rows);
    if (row < 0 || picture.columns <= 0) {
        return;
    }
    // Below the page every cell is the letterbox's: blank on its black. Made so again each time,
    // since a recomposed picture keeps the cells outside the page as they were.
    const auto first = static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.columns);
    const std::uint32_t black = picture.cells[first].background;
    std::fill_n(picture.cells.begin() + static_cast<std::ptrdiff_t>(first), picture.columns,
                TerminalCell{U' ', any_colour, black});
    const ColourDepth grey_depth = depth != ColourDepth::palette_16 ? depth
                                   : overflow_depth == ColourDepth::palette_16
                                       ? ColourDepth::true_colour
                                       : overflow_depth;
    const std::uint32_t grey = colour_code(viewer_line_grey, grey_depth);
    const int left = std::max(0, (picture.columns - page_columns) / 2);
    for (std::size_t at = 0; at < text.size() && left + static_cast<int>(at) < picture.columns;
         ++at) {
        picture.cells[first + static_cast<std::size_t>(left) + at] =
            TerminalCell{static_cast<char32_t>(printable(text[at])), grey, black};
    }
}

// ---- colour depth ----

namespace {

constexpr std::size_t terminfo_colors_number = 13; // "colors" among the standard numbers

struct TerminfoReader {
    std::string_view bytes;
    std::size_t at = 0;
    bool failed = false;

    int short_at(std::size_t offset) const
    {
        const auto low = static_cast<unsigned char>(bytes[offset]);
        const auto high = static_cast<unsigned char>(bytes[offset + 1]);
        return static_cast<std::int16_t>(low | (high << 8));
    }
    int next_short()
    {
        if (at + 2 > bytes.size()) {
            failed = true;
            return 0;
        }
        at += 2;
        return short_at(at - 2);
    }
    long next_number(bool wide)
    {
        if (!wide) {
            return next_short();
        }
        if (at + 4 > bytes.size()) {
            failed = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t byte = 0; byte < 4; ++byte) {
            value |= std::uint32_t{static_cast<unsigned char>(bytes[at + byte])} << (8 * byte);
        }
        at += 4;
        return static_cast<std::int32_t>(value);
    }
    void skip(std::size_t count)
    {
        if (at + count > bytes.size()) {
            failed = true;
        }
        at = std::min(at + count, bytes.size());
    }
    void align()
    {
        if (at % 2 != 0) {
            skip(1);
        }
    }
};

int non_negative(int value)
{
    return std::max(value, 0);
}

// A compiled entry's header and standard sections, read as far as the string table's start.
struct TerminfoSections {
    bool wide = false; // numbers of 32 bits
    int numbers = 0;
    int strings = 0;
    int table_size = 0;
    std::size_t numbers_at = 0;
    std::size_t strings_at = 0; // the string offsets
    std::size_t table_at = 0;
};

bool read_terminfo_sections(TerminfoReader& reader, TerminfoSections& sections)
{
    const int magic = reader.next_short();
    if (reader.failed || (magic != 0432 && magic != 01036)) {
        return false;
    }
    sections.wide = magic == 01036;
    const int names_size = reader.next_short();
    const int booleans = reader.next_short();
    sections.numbers = reader.next_short();
    sections.strings = reader.next_short();
    sections.table_size = reader.next_short();
    if (reader.failed || names_size < 0 || booleans < 0 || sections.numbers < 0 ||
        sections.strings < 0 || sections.table_size < 0) {
        return false;
    }
    reader.skip(static_cast<std::size_t>(names_size + booleans));
    reader.align();
    sections.numbers_at = reader.at;
    reader.skip(static_cast<std::size_t>(sections.numbers) * (sections.wide ? 4 : 2));
    sections.strings_at = reader.at;
    reader.skip(2 * static_cast<std::size_t>(sections.strings));
    sections.table_at = reader.at;
    reader.skip(static_cast<std::size_t>(sections.table_size));
    return !reader.failed;
}

constexpr std::size_t terminfo_repeat_char_number = 121; // "rep" among the standard strings

} // namespace

bool terminfo_has_repeat(std::string_view entry)
{
    TerminfoReader reader{entry};
    TerminfoSections sections;
    if (!read_terminfo_sections(reader, sections) ||
        static_cast<std::size_t>(sections.strings) <= terminfo_repeat_char_number) {
        return false;
    }
    // -1 absent, -2 cancelled; a value must start inside the table.
    const int offset = reader.short_at(sections.strings_at + 2 * terminfo_repeat_char_number);
    return offset >= 0 && offset < sections.table_size &&
           entry[sections.table_at + static_cast<std::size_t>(offset)] != '\0';
}

bool terminfo_has_true_colour(std::string_view entry)
{
    TerminfoReader reader{entry};
    const int magic = reader.next_short();
    if (reader.failed || (magic != 0432 && magic != 01036)) {
        return false;
    }
    const bool wide = magic == 01036;
    const int names_size = reader.next_short();
    const int booleans = reader.next_short();
    const int numbers = reader.next_short();
    const int strings = reader.next_short();
    const int table_size = reader.next_short();
    if (reader.failed || names_size < 0 || booleans < 0 || numbers < 0 || strings < 0 ||
        table_size < 0) {
        return false;
    }
    reader.skip(static_cast<std::size_t>(names_size + booleans));
    reader.align();
    for (int number = 0; number < numbers; ++number) {
        const long value = reader.next_number(wide);
        if (static_cast<std::size_t>(number) == terminfo_colors_number && value >= (1L << 24)) {
            return !reader.failed;
        }
    }
    reader.skip(2 * static_cast<std::size_t>(strings) + static_cast<std::size_t>(table_size));
    reader.align();
    if (reader.failed || reader.at + 10 > entry.size()) {
        return false; // no extended capabilities
    }
    const int extended_booleans = non_negative(reader.next_short());
    const int extended_numbers = non_negative(reader.next_short());
    const int extended_strings = non_negative(reader.next_short());
    reader.next_short(); // items in the string table
    const int extended_table_size = non_negative(reader.next_short());
    const std::size_t boolean_values = reader.at;
    reader.skip(static_cast<std::size_t>(extended_booleans));
    reader.align();
    reader.skip(static_cast<std::size_t>(extended_numbers) * (wide ? 4 : 2));
    const std::size_t string_offsets = reader.at;
    reader.skip(2 * static_cast<std::size_t>(extended_strings));
    const std::size_t name_offsets = reader.at;
    const std::size_t name_count =
        static_cast<std::size_t>(extended_booleans + extended_numbers + extended_strings);
    reader.skip(2 * name_count);
    const std::size_t table = reader.at;
    reader.skip(static_cast<std::size_t>(extended_table_size));
    if (reader.failed) {
        return false;
    }
    const std::string_view text =
        entry.substr(table, static_cast<std::size_t>(extended_table_size));
    const auto string_at = [&text](int offset) -> std::string_view {
        if (offset < 0 || static_cast<std::size_t>(offset) >= text.size()) {
            return {};
        }
        const std::string_view rest = text.substr(static_cast<std::size_t>(offset));
        return rest.substr(0, rest.find('\0'));
    };
    // The names follow the string values in the table.
    std::size_t names_start = 0;
    for (int index = 0; index < extended_strings; ++index) {
        const int offset = reader.short_at(string_offsets + 2 * static_cast<std::size_t>(index));
        if (offset >= 0) {
            names_start = std::max(names_start,
                                   static_cast<std::size_t>(offset) + string_at(offset).size() + 1);
        }
    }
    for (int index = 0; index < extended_booleans; ++index) {
        const int offset = reader.short_at(name_offsets + 2 * static_cast<std::size_t>(index));
        const std::string_view name =
            offset < 0 ? std::string_view{} : string_at(static_cast<int>(names_start) + offset);
        if ((name == "RGB" || name == "Tc") &&
            entry[boolean_values + static_cast<std::size_t>(index)] == 1) {
            return true;
        }
    }
    return false;
}

// ---- printed text ----

std::size_t terminal_text(const char* bytes, std::size_t size, bool final, char* out,
                          std::size_t& taken)
{
    std::size_t written = 0;
    std::size_t at = 0;
    while (at < size) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            out[written++] = static_cast<char>(lead);
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 1;
        std::size_t valid = 1;
        while (valid < length && at + valid < size &&
               (static_cast<unsigned char>(bytes[at + valid]) & 0xC0) == 0x80) {
            ++valid;
        }
        if (length > 1 && valid == length) {
            for (std::size_t index = 0; index < length; ++index) {
                out[written++] = bytes[at + index];
            }
            at += length;
            continue;
        }
        if (length > 1 && at + valid == size && !final) {
            break; // the rest of the sequence may come with the next bytes
        }
        const char32_t character = cp437_unicode[lead];
        const auto code = static_cast<std::uint32_t>(character);
        if (code < 0x800) {
            out[written++] = static_cast<char>(0xC0 | (code >> 6));
            out[written++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out[written++] = static_cast<char>(0xE0 | (code >> 12));
            out[written++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[written++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        ++at;
    }
    taken = at;
    return written;
}
