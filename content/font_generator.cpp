// content/font_generator.cpp: `textdemo-font OUTFILE` writes the character generator's 8x16 and 8x8
// fonts as a C++ source. Letters and symbols are rasterised from the packaged monospaced font with
// monochrome hinting; the characters the pictures are made of (shades, blocks, box drawing) are
// drawn here dot by dot, because their share of lit dots and lines that meet at the cell edges
// matter more than any font's design of them.

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "display/cp437.h"

namespace {

constexpr int cell_width = 8;
constexpr int max_cell_height = 16;

// One glyph, a byte per scan line, bit 7 the leftmost dot; an 8-line glyph uses the first 8.
using Glyph = std::array<std::uint8_t, max_cell_height>;

struct CellLayout {
    int height;              // scan lines
    FT_UInt pixel_width;     // horizontal size of the em, in dots
    FT_UInt pixel_height;    // vertical size of the em, in scan lines
    int baseline;            // first scan line below the baseline
    int text_columns;        // letters keep within these, so neighbours do not touch
    int box_horizontal_line; // scan line of a single box line; a double one lies either side
    int max_shift;           // scan lines a glyph may leave the baseline by to fit the cell
    std::string_view array_name;
};

// Capitals 10 lines high with 2 above them for accents; descenders take 3 of the 4 lines below
// the baseline.
constexpr CellLayout tall_cell{16, 12, 14, 12, 7, 7, 0, "font_8x16"};
// Capitals 7 lines high and 1 below the baseline: a letter with a descender moves up a line, an
// accented capital is drawn smaller until it fits.
constexpr CellLayout short_cell{8, 11, 9, 7, 7, 3, 1, "font_8x8"};

// Box lines sit left of the centre like the horizontal ones sit above it, so a single line and
// the middle of a double one fall on the same dots in both fonts.
constexpr int box_vertical_line = 3;

// Shades repeat every two scan lines, so any run of lines from an even one shows the same share:
// an 8-line cell, a 16-line cell and the first half of a 16-line cell alike.
constexpr std::array<std::uint8_t, 2> light_shade_lines{0x88, 0x22};  // 2 of 8 dots, staggered
constexpr std::array<std::uint8_t, 2> medium_shade_lines{0xAA, 0x55}; // checkerboard
constexpr std::array<std::uint8_t, 2> dark_shade_lines{
    static_cast<std::uint8_t>(~light_shade_lines[0]),
    static_cast<std::uint8_t>(~light_shade_lines[1])}; // the light shade's gaps

constexpr int pattern_dots(std::array<std::uint8_t, 2> lines)
{
    return std::popcount(lines[0]) + std::popcount(lines[1]);
}
static_assert(pattern_dots(light_shade_lines) == 4);
static_assert(pattern_dots(medium_shade_lines) == 8);
static_assert(pattern_dots(dark_shade_lines) == 12);

// ---- drawn glyphs ----

void set_dot(Glyph& glyph, int line, int column)
{
    glyph[static_cast<std::size_t>(line)] |= static_cast<std::uint8_t>(0x80u >> column);
}

void fill_line(Glyph& glyph, int line, int first_column, int last_column)
{
    for (int column = first_column; column <= last_column; ++column) {
        set_dot(glyph, line, column);
    }
}

void fill_column(Glyph& glyph, int column, int first_line, int last_line)
{
    for (int line = first_line; line <= last_line; ++line) {
        set_dot(glyph, line, column);
    }
}

Glyph shade(std::array<std::uint8_t, 2> lines, const CellLayout& cell)
{
    Glyph glyph{};
    for (int line = 0; line < cell.height; ++line) {
        glyph[static_cast<std::size_t>(line)] = lines[static_cast<std::size_t>(line % 2)];
    }
    return glyph;
}

// Each arm runs from the centre to one edge: 0 none, 1 a single line, 2 a double line.
struct BoxArms {
    int up, down, left, right;
};

// The arms of a box-drawing character, from the regular layout of the Unicode block.
std::optional<BoxArms> box_arms(char32_t code_point)
{
    switch (code_point) {
    case U'─':
        return BoxArms{0, 0, 1, 1};
    case U'│':
        return BoxArms{1, 1, 0, 0};
    case U'┌':
        return BoxArms{0, 1, 0, 1};
    case U'┐':
        return BoxArms{0, 1, 1, 0};
    case U'└':
        return BoxArms{1, 0, 0, 1};
    case U'┘':
        return BoxArms{1, 0, 1, 0};
    case U'├':
        return BoxArms{1, 1, 0, 1};
    case U'┤':
        return BoxArms{1, 1, 1, 0};
    case U'┬':
        return BoxArms{0, 1, 1, 1};
    case U'┴':
        return BoxArms{1, 0, 1, 1};
    case U'┼':
        return BoxArms{1, 1, 1, 1};
    case U'═':
        return BoxArms{0, 0, 2, 2};
    case U'║':
        return BoxArms{2, 2, 0, 0};
    default:
        break;
    }
    // U+2552..U+256C: nine shapes, each as (vertical single, horizontal double), (vertical double,
    // horizontal single), (both double).
    if (code_point < U'╒' || code_point > U'╬') {
        return std::nullopt;
    }
    constexpr std::array<BoxArms, 9> shapes{{
        {0, 1, 0, 1}, // down and right
        {0, 1, 1, 0}, // down and left
        {1, 0, 0, 1}, // up and right
        {1, 0, 1, 0}, // up and left
        {1, 1, 0, 1}, // vertical and right
        {1, 1, 1, 0}, // vertical and left
        {0, 1, 1, 1}, // down and horizontal
        {1, 0, 1, 1}, // up and horizontal
        {1, 1, 1, 1}, // vertical and horizontal
    }};
    const auto offset = static_cast<std::size_t>(code_point - U'╒');
    const BoxArms shape = shapes[offset / 3];
    const int vertical = offset % 3 == 0 ? 1 : 2;
    const int horizontal = offset % 3 == 1 ? 1 : 2;
    return BoxArms{shape.up * vertical, shape.down * vertical, shape.left * horizontal,
                   shape.right * horizontal};
}

// A double line is two lines a dot apart. Where two double lines meet, each of their lines stops
// at the first line of the other it reaches, so the corners nest; a single line that goes straight
// through crosses whatever it meets.
Glyph box(const BoxArms& arms, const CellLayout& cell)
{
    Glyph glyph{};
    const int vertical_style = std::max(arms.up, arms.down);
    const int horizontal_style = std::max(arms.left, arms.right);
    const int top_line = cell.box_horizontal_line - (horizontal_style == 2 ? 1 : 0);
    const int bottom_line = cell.box_horizontal_line + (horizontal_style == 2 ? 1 : 0);
    const int left_column = box_vertical_line - (vertical_style == 2 ? 1 : 0);
    const int right_column = box_vertical_line + (vertical_style == 2 ? 1 : 0);
    const bool straight_horizontal = arms.left != 0 && arms.right != 0;
    const bool straight_vertical = arms.up != 0 && arms.down != 0;

    if (horizontal_style != 0) {
        for (const int line : {top_line, bottom_line}) {
            const bool interrupted = horizontal_style == 2
                                         ? (line == top_line ? arms.up : arms.down) != 0
                                         : straight_vertical && !straight_horizontal;
            if (arms.left != 0) {
                fill_line(glyph, line, 0, left_column);
            }
            if (arms.right != 0) {
                fill_line(glyph, line, right_column, cell_width - 1);
            }
            if (!interrupted) {
                fill_line(glyph, line, left_column, right_column);
            }
        }
    }
    if (vertical_style != 0) {
        for (const int column : {left_column, right_column}) {
            const bool interrupted = vertical_style == 2
                                         ? (column == left_column ? arms.left : arms.right) != 0
                                         : straight_horizontal && !straight_vertical;
            if (arms.up != 0) {
                fill_column(glyph, column, 0, top_line);
            }
            if (arms.down != 0) {
                fill_column(glyph, column, bottom_line, cell.height - 1);
            }
            if (!interrupted) {
                fill_column(glyph, column, top_line, bottom_line);
            }
        }
    }
    return glyph;
}

// The characters whose dots the demo relies on; nullopt for those taken from the font.
std::optional<Glyph> drawn_glyph(std::uint8_t character, const CellLayout& cell)
{
    const int half = cell.height / 2;
    Glyph glyph{};
    switch (character) {
    case 0:
    case 32:
        return glyph;
    case 176:
        return shade(light_shade_lines, cell);
    case 177:
        return shade(medium_shade_lines, cell);
    case 178:
        return shade(dark_shade_lines, cell);
    case 219:
        std::fill_n(glyph.begin(), cell.height, std::uint8_t{0xFF});
        return glyph;
    case 220:
        std::fill_n(glyph.begin() + half, half, std::uint8_t{0xFF});
        return glyph;
    case 221:
        std::fill_n(glyph.begin(), cell.height, std::uint8_t{0xF0});
        return glyph;
    case 222:
        std::fill_n(glyph.begin(), cell.height, std::uint8_t{0x0F});
        return glyph;
    case 223:
        std::fill_n(glyph.begin(), half, std::uint8_t{0xFF});
        return glyph;
    default:
        break;
    }
    if (const auto arms = box_arms(cp437_unicode[character])) {
        return box(*arms, cell);
    }
    return std::nullopt;
}

// ---- rasterised glyphs ----

struct FontFile {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FontFile() = default;
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    ~FontFile()
    {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }
};

// FreeType is usually built without its message texts; the ones a user can cause get words here.
std::string freetype_message(FT_Error error)
{
    if (error == FT_Err_Unknown_File_Format || error == FT_Err_Invalid_File_Format) {
        return "not a font file FreeType can read";
    }
    if (const char* text = FT_Error_String(error)) {
        return text;
    }
    return "FreeType error " + std::to_string(error);
}

// A rendered glyph and where it sits in the cell.
struct Placed {
    std::vector<std::uint64_t> rows; // dot x of a row is bit (width - 1 - x)
    int width = 0;
    int first_line = 0;   // cell line of the first row; the baseline puts it here at first
    int first_column = 0; // cell column of the leftmost dot
};

std::optional<Placed> render(FT_Face face, FT_UInt index, FT_UInt width, FT_UInt height,
                             const CellLayout& cell)
{
    if (FT_Set_Pixel_Sizes(face, width, height) != 0 ||
        FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
        return std::nullopt;
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.width > 64) {
        return std::nullopt;
    }
    Placed placed;
    placed.width = static_cast<int>(bitmap.width);
    placed.first_line = cell.baseline - face->glyph->bitmap_top;
    placed.first_column = face->glyph->bitmap_left;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const unsigned char* bits = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        std::uint64_t dots = 0;
        for (unsigned x = 0; x < bitmap.width; ++x) {
            dots = dots << 1 | ((bits[x / 8] >> (7 - x % 8)) & 1u);
        }
        placed.rows.push_back(dots);
    }
    return placed;
}

// Moves the glyph up or down by at most the cell's allowance to keep it inside; false when that
// is not enough.
bool fit_vertically(Placed& placed, const CellLayout& cell)
{
    const int rows = static_cast<int>(placed.rows.size());
    const int moved = std::clamp(placed.first_line, 0, std::max(0, cell.height - rows));
    if (rows > cell.height || std::abs(moved - placed.first_line) > cell.max_shift) {
        return false;
    }
    placed.first_line = moved;
    return true;
}

// Nudges the glyph sideways into the text columns (or the whole cell, for a wide symbol); false
// when it is wider than the cell.
bool fit_horizontally(Placed& placed, const CellLayout& cell)
{
    const int columns = placed.width <= cell.text_columns ? cell.text_columns : cell_width;
    placed.first_column = std::clamp(placed.first_column, 0, std::max(0, columns - placed.width));
    return placed.width <= cell_width;
}

// The glyph on the cell's baseline at the cell's size, or at the largest smaller size at which
// nothing sticks out of the cell (accented capitals in the 8-line font). nullopt when the font has
// no such character or FreeType fails.
std::optional<Glyph> rasterise(FT_Face face, char32_t code_point, const CellLayout& cell)
{
    const FT_UInt index = FT_Get_Char_Index(face, code_point);
    if (index == 0) {
        return std::nullopt;
    }
    std::optional<Placed> placed;
    bool fits = false;
    // Narrower only when no height fits; a glyph too tall for the cell only gets lower.
    for (FT_UInt width = cell.pixel_width; !fits && 2 * width >= cell.pixel_width; --width) {
        for (FT_UInt height = cell.pixel_height; !fits && 2 * height >= cell.pixel_height;
             --height) {
            placed = render(face, index, width, height, cell);
            if (!placed) {
                return std::nullopt;
            }
            fits = fit_horizontally(*placed, cell) && fit_vertically(*placed, cell);
        }
    }
    // Still too big at half size: keep the last rendering, moved into the cell and cut at its
    // edges.
    const int rows = static_cast<int>(placed->rows.size());
    placed->first_line = std::clamp(placed->first_line, 0, std::max(0, cell.height - rows));

    Glyph glyph{};
    for (int row = 0; row < rows && placed->first_line + row < cell.height; ++row) {
        for (int x = 0; x < placed->width; ++x) {
            const int column = placed->first_column + x;
            const auto dots = placed->rows[static_cast<std::size_t>(row)];
            if (column < cell_width && ((dots >> (placed->width - 1 - x)) & 1u) != 0) {
                set_dot(glyph, placed->first_line + row, column);
            }
        }
    }
    return glyph;
}

// The halves of the tall integral sign stand one above the other in a formula, so their stems
// run on to the cell edge where they meet.
void join_integral_half(char32_t code_point, const CellLayout& cell, Glyph& glyph)
{
    if (code_point != U'⌠' && code_point != U'⌡') {
        return;
    }
    const auto first = glyph.begin();
    const auto last = glyph.begin() + cell.height;
    const auto inked = [](std::uint8_t dots) { return dots != 0; };
    if (code_point == U'⌠') {
        const auto stem = std::find_if(std::make_reverse_iterator(last),
                                       std::make_reverse_iterator(first), inked);
        if (stem != std::make_reverse_iterator(first)) {
            std::fill(stem.base(), last, *stem);
        }
    } else {
        const auto stem = std::find_if(first, last, inked);
        if (stem != last) {
            std::fill(first, stem, *stem);
        }
    }
}

// ---- the source file ----

void append_utf8(std::string& out, char32_t code_point)
{
    const auto unit = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    const auto value = static_cast<std::uint32_t>(code_point);
    if (value < 0x80) {
        unit(value);
    } else if (value < 0x800) {
        unit(0xC0 | (value >> 6));
        unit(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        unit(0xE0 | (value >> 12));
        unit(0x80 | ((value >> 6) & 0x3F));
        unit(0x80 | (value & 0x3F));
    } else {
        unit(0xF0 | (value >> 18));
        unit(0x80 | ((value >> 12) & 0x3F));
        unit(0x80 | ((value >> 6) & 0x3F));
        unit(0x80 | (value & 0x3F));
    }
}

void append_font(std::string& out, const CellLayout& cell, std::span<const Glyph, 256> glyphs)
{
    char text[64];
    std::snprintf(text, sizeof text, "const std::array<std::uint8_t, 256 * %d> %.*s{\n",
                  cell.height, static_cast<int>(cell.array_name.size()), cell.array_name.data());
    out += text;
    for (std::size_t character = 0; character < glyphs.size(); ++character) {
        const char32_t code_point = cp437_unicode[character];
        std::snprintf(text, sizeof text, "    /* %3zu U+%04X ", character,
                      static_cast<unsigned>(code_point));
        out += text;
        // Only printable characters go into the comment; none of them can end it early.
        append_utf8(out, code_point > U' ' && code_point != U'\u00A0' ? code_point : U' ');
        out += " */";
        for (int line = 0; line < cell.height; ++line) {
            std::snprintf(text, sizeof text, " 0x%02X,",
                          glyphs[character][static_cast<std::size_t>(line)]);
            out += text;
        }
        out += '\n';
    }
    out += "};\n";
}

std::string font_source(std::string_view font_name, std::span<const Glyph, 256> tall,
                        std::span<const Glyph, 256> short_glyphs)
{
    std::string out;
    out += "// Generated by textdemo-font (content/font_generator.cpp) from ";
    out += font_name;
    out += ". Do not edit.\n\n#include \"machine/font.h\"\n\n";
    append_font(out, tall_cell, tall);
    out += '\n';
    append_font(out, short_cell, short_glyphs);
    return out;
}

// Through a temporary file, so an interrupted run never leaves a half-written source that the
// build would take for finished.
bool write_file(const std::filesystem::path& path, const std::string& contents)
{
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
    }
    const std::filesystem::path temporary = path.string() + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "textdemo-font: cannot write %s: %s\n", temporary.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    const int saved_errno = errno;
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "textdemo-font: cannot write %s: %s\n", temporary.c_str(),
                     std::strerror(written ? errno : saved_errno));
        std::filesystem::remove(temporary, error);
        return false;
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::fprintf(stderr, "textdemo-font: cannot write %s: %s\n", path.c_str(),
                     error.message().c_str());
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

constexpr std::string_view usage_text =
    "Usage: textdemo-font [--font FONTFILE] OUTFILE\n"
    "Writes the text mode's 8x16 and 8x8 fonts for the 256 code page 437 characters as a C++\n"
    "source defining font_8x16 and font_8x8 (machine/font.h).\n"
    "\n"
    "  --font FONTFILE  the monospaced outline font to rasterise, by default\n"
    "                   " TEXTDEMO_MONO_FONT_FILE "\n"
    "  --help           show this help and exit\n";

} // namespace

int main(int argc, char** argv)
{
    std::string font_path = TEXTDEMO_MONO_FONT_FILE;
    std::optional<std::string> output_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage_text.data(), stdout);
            return 0;
        }
        if (argument == "--font" && i + 1 < argc) {
            font_path = argv[++i];
        } else if (argument.starts_with("-") || output_path) {
            std::fprintf(stderr, "textdemo-font: unexpected argument '%s'\n", argv[i]);
            std::fputs(usage_text.data(), stderr);
            return 2;
        } else {
            output_path = argv[i];
        }
    }
    if (!output_path) {
        std::fputs("textdemo-font: no output file given\n", stderr);
        std::fputs(usage_text.data(), stderr);
        return 2;
    }

    // The system says better than FreeType why a file cannot be opened.
    if (std::FILE* probe = std::fopen(font_path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        std::fprintf(stderr, "textdemo-font: cannot open font %s: %s\n", font_path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    FontFile font;
    if (const FT_Error error = FT_Init_FreeType(&font.library)) {
        std::fprintf(stderr, "textdemo-font: cannot start FreeType: %s\n",
                     freetype_message(error).c_str());
        return 1;
    }
    if (const FT_Error error = FT_New_Face(font.library, font_path.c_str(), 0, &font.face)) {
        std::fprintf(stderr, "textdemo-font: cannot open font %s: %s\n", font_path.c_str(),
                     freetype_message(error).c_str());
        return 1;
    }
    if (!FT_IS_SCALABLE(font.face) || FT_Select_Charmap(font.face, FT_ENCODING_UNICODE) != 0) {
        std::fprintf(stderr, "textdemo-font: %s is not a scalable font with Unicode characters\n",
                     font_path.c_str());
        return 1;
    }

    std::array<Glyph, 256> tall{};
    std::array<Glyph, 256> short_glyphs{};
    for (const CellLayout* cell : {&tall_cell, &short_cell}) {
        auto& glyphs = cell == &tall_cell ? tall : short_glyphs;
        for (std::size_t character = 0; character < glyphs.size(); ++character) {
            auto glyph = drawn_glyph(static_cast<std::uint8_t>(character), *cell);
            if (!glyph) {
                glyph = rasterise(font.face, cp437_unicode[character], *cell);
                if (glyph) {
                    join_integral_half(cp437_unicode[character], *cell, *glyph);
                }
            }
            if (!glyph) {
                std::fprintf(stderr, "textdemo-font: %s has no usable glyph for U+%04X\n",
                             font_path.c_str(), static_cast<unsigned>(cp437_unicode[character]));
                return 1;
            }
            glyphs[character] = *glyph;
        }
    }

    const std::string source =
        font_source(std::filesystem::path(font_path).filename().string(), tall, short_glyphs);
    return write_file(*output_path, source) ? 0 : 1;
}
