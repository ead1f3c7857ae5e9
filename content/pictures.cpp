// content/pictures.cpp: the six pictures, drawn from shapes, hashes and text set with FreeType.
// Every pixel stands for a text cell, and a cell is 1.2 times as tall as it is wide on screen, so
// round shapes are drawn 1.2 times wider than tall and text is set with a vertical stretch to read
// well at 80x50.
//
// Helpers by picture: ---- text ---- (FreeType), ---- intro titles ----, ---- sunset ----,
// ---- tunnel texture ----; the pictures themselves follow, in the order of the header.

#include "content/pictures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include <ft2build.h>

#include "content/noise.h"
#include FT_FREETYPE_H

namespace {

// The 16 text colours as the screen shows them by default. The pictures whose pixels are
// attributes carry them as their palette (index i shows colour i mod 16), so an image viewer shows
// what the demo shows.
constexpr std::array<std::array<std::uint8_t, 3>, 16> text_colour_rgb{{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

// One tile of the credits each, lines broken where they are to be.
constexpr std::array<const char*, 16> credits_tiles{{
    "TEXTDEMO",
    "BY\nQUARTER\nBLOCK",
    "CODE",
    "LOW\nNIBBLE",
    "MUSIC",
    "SQUARE\nWAVE",
    "GRAPHICS",
    "DITHER\nMOTH",
    "80 x 50\nTEXT CELLS",
    "NOT ONE\nPIXEL\nWAS SET",
    "GREETINGS",
    "TO ALL\nTEXT MODE\nFANS",
    "SEE YOU\nAT THE\nNEXT PARTY",
    "KEEP\nTHE FIRE\nBURNING",
    "THANKS FOR\nWATCHING",
    "THE END",
}};

// Text colour numbers, for the pictures whose pixels are attributes.
enum TextColour : std::uint8_t {
    black,
    blue,
    green,
    cyan,
    red,
    magenta,
    brown,
    light_grey,
    dark_grey,
    light_blue,
    light_green,
    light_cyan,
    light_red,
    light_magenta,
    yellow,
    white,
};

// A fixed pseudo-random number 0..1 for a pixel, the same on every run.
double pixel_hash(int x, int y, std::uint32_t seed)
{
    return point_hash(std::uint32_t(x), std::uint32_t(y), seed);
}

double smoothstep(double edge0, double edge1, double value)
{
    const double t = std::clamp((value - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// A picture of `width` x `height` pixels of one value, with a palette of the text colours.
Picture attribute_picture(int width, int height, std::uint8_t fill)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(std::size_t(width) * std::size_t(height), fill);
    for (std::size_t i = 0; i < 256; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            picture.palette[3 * i + c] = text_colour_rgb[i % 16][c];
        }
    }
    return picture;
}

std::uint8_t& pixel_at(Picture& picture, int x, int y)
{
    return picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)];
}

// ---- text ----

// Coverage 0..255 of rasterised text, cropped to its ink.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
    std::uint8_t at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return coverage[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

class Font {
public:
    explicit Font(const std::string& file)
    {
        if (FT_Init_FreeType(&library_) != 0) {
            throw std::runtime_error("cannot start FreeType");
        }
        if (FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
            FT_Done_FreeType(library_);
            throw std::runtime_error("cannot load the font " + file);
        }
    }
    ~Font()
    {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // One line of text at `size_x` x `size_y` pixels per em, `tracking` extra pixels between
    // letters (small text blurs into a band without them).
    Mask render_line(std::string_view text, int size_x, int size_y, int tracking)
    {
        if (FT_Set_Pixel_Sizes(face_, FT_UInt(size_x), FT_UInt(size_y)) != 0) {
            throw std::runtime_error("the font cannot be set at " + std::to_string(size_y) +
                                     " pixels");
        }
        struct Placed {
            int left, top, width, height;
            std::vector<std::uint8_t> coverage;
        };
        std::vector<Placed> glyphs;
        long pen = 0; // 26.6
        FT_UInt previous = 0;
        for (const char character : text) {
            const FT_UInt index = FT_Get_Char_Index(face_, FT_ULong(std::uint8_t(character)));
            if (previous != 0 && FT_HAS_KERNING(face_)) {
                FT_Vector kerning{};
                FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &kerning);
                pen += kerning.x;
            }
            if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER) != 0) {
                throw std::runtime_error(std::string("the font has no glyph for '") + character +
                                         "'");
            }
            const FT_GlyphSlot slot = face_->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            Placed placed{int((pen + 32) >> 6) + slot->bitmap_left,
                          -slot->bitmap_top,
                          int(bitmap.width),
                          int(bitmap.rows),
                          {}};
            for (int row = 0; row < placed.height; ++row) {
                const unsigned char* line = bitmap.buffer + long(row) * bitmap.pitch;
                placed.coverage.insert(placed.coverage.end(), line, line + placed.width);
            }
            if (placed.width > 0 && placed.height > 0) {
                glyphs.push_back(std::move(placed));
            }
            pen += slot->advance.x + long(tracking) * 64;
            previous = index;
        }
        Mask mask;
        if (glyphs.empty()) {
            return mask;
        }
        int left = std::numeric_limits<int>::max();
        int top = std::numeric_limits<int>::max();
        int right = std::numeric_limits<int>::min();
        int bottom = std::numeric_limits<int>::min();
        for (const Placed& glyph : glyphs) {
            left = std::min(left, glyph.left);
            top = std::min(top, glyph.top);
            right = std::max(right, glyph.left + glyph.width);
            bottom = std::max(bottom, glyph.top + glyph.height);
        }
        mask.width = right - left;
        mask.height = bottom - top;
        mask.coverage.assign(std::size_t(mask.width) * std::size_t(mask.height), 0);
        for (const Placed& glyph : glyphs) {
            for (int y = 0; y < glyph.height; ++y) {
                for (int x = 0; x < glyph.width; ++x) {
                    std::uint8_t& out =
                        mask.coverage[std::size_t(glyph.top - top + y) * std::size_t(mask.width) +
                                      std::size_t(glyph.left - left + x)];
                    out = std::max(
                        out,
                        glyph.coverage[std::size_t(y) * std::size_t(glyph.width) + std::size_t(x)]);
                }
            }
        }
        return mask;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return lines;
        }
        start = end + 1;
    }
}

// The lines centred in a box of box_width x box_height, each centred on its own, at the largest
// size (up to max_size pixels per em) at which they all fit. `stretch` is the em's height over
// its width.
Mask fit_text(Font& font, std::string_view text, int box_width, int box_height, double stretch,
              int max_size)
{
    const std::vector<std::string> lines = split_lines(text);
    for (int size = max_size; size >= 4; --size) {
        const int tracking = size < 16 ? 1 : 0;
        const int size_y = static_cast<int>(std::lround(size * stretch));
        std::vector<Mask> masks;
        int total_height = 0;
        int widest = 0;
        const int gap = std::max(2, size_y / 5);
        for (const std::string& line : lines) {
            masks.push_back(font.render_line(line, size, size_y, tracking));
            total_height += masks.back().height;
            widest = std::max(widest, masks.back().width);
        }
        total_height += gap * int(lines.size() - 1);
        if (widest > box_width || total_height > box_height) {
            continue;
        }
        Mask box;
        box.width = box_width;
        box.height = box_height;
        box.coverage.assign(std::size_t(box_width) * std::size_t(box_height), 0);
        int y0 = (box_height - total_height) / 2;
        for (const Mask& mask : masks) {
            const int x0 = (box_width - mask.width) / 2;
            for (int y = 0; y < mask.height; ++y) {
                for (int x = 0; x < mask.width; ++x) {
                    box.coverage[std::size_t(y0 + y) * std::size_t(box_width) +
                                 std::size_t(x0 + x)] = mask.at(x, y);
                }
            }
            y0 += mask.height + gap;
        }
        return box;
    }
    throw std::runtime_error("the text \"" + std::string(text) + "\" does not fit its picture");
}

// Pixels where text covers at least half of a pixel: what a picture without shades can show.
bool inked(const Mask& mask, int x, int y)
{
    return mask.at(x, y) >= 128;
}

// ---- intro titles ----

// Colours in the intro's 6-bit components, 0..63.
struct Colour {
    double red, green, blue;
};

Colour mix(const Colour& a, const Colour& b, double t)
{
    return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t,
            a.blue + (b.blue - a.blue) * t};
}

struct CellColour {
    int red, green, blue;
    bool operator<(const CellColour& other) const
    {
        return std::tie(red, green, blue) < std::tie(other.red, other.green, other.blue);
    }
    bool operator==(const CellColour&) const = default;
};

// The text colours as the intro's matching assumes them: 42 per set colour bit plus 21 for the
// bright bit. Colour 6 is (42, 42, 0) there but brown on screen, so no colour of ours may need it.
int assumed_component(int colour, int bit)
{
    return ((colour >> bit) & 1) * 42 + ((colour >> 3) & 1) * 21;
}

// The colours a cell can show: background b, foreground f, shade level l of 0..3 quarters, in the
// order the intro searches them, keeping only the first of equal colours (the one it picks) and
// only those that look on screen as the matching assumes.
std::vector<CellColour> showable_cell_colours()
{
    std::vector<CellColour> colours;
    std::vector<CellColour> seen;
    for (int b = 0; b < 16; ++b) {
        for (int f = 0; f < 16; ++f) {
            for (int l = 0; l < 4; ++l) {
                const auto component = [&](int bit) {
                    const int back = assumed_component(b, bit);
                    return back + (assumed_component(f, bit) - back) * l / 4;
                };
                const CellColour colour{component(2), component(1), component(0)};
                if (std::find(seen.begin(), seen.end(), colour) != seen.end()) {
                    continue;
                }
                seen.push_back(colour);
                if (b != brown && (l == 0 || f != brown)) {
                    colours.push_back(colour);
                }
            }
        }
    }
    return colours;
}

// An 8-bit palette byte that the demo's scaling (byte x 63 / 255, truncated) turns back into c.
std::uint8_t palette_byte(int component)
{
    return std::uint8_t((component * 255 + 62) / 63);
}

constexpr int intro_width = 80;
constexpr int intro_height = 150;

// The titles in full colour, before each pixel becomes a colour that a cell shows.
struct IntroCanvas {
    std::vector<Colour> colours = std::vector<Colour>(std::size_t(intro_width) * intro_height);
    Colour& at(int x, int y) { return colours[std::size_t(y) * intro_width + std::size_t(x)]; }
};

// Text in `colour` over what is there, its soft edges blended, so they come out as shades.
void draw_text(IntroCanvas& canvas, const Mask& mask, int left, int top, const Colour& colour)
{
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            const int px = left + x;
            const int py = top + y;
            if (px >= 0 && px < intro_width && py >= 0 && py < intro_height && mask.at(x, y) > 0) {
                canvas.at(px, py) = mix(canvas.at(px, py), colour, mask.at(x, y) / 255.0);
            }
        }
    }
}

// A shadow one pixel down and right of the text, so light letters stand off any background.
void draw_shadowed_text(IntroCanvas& canvas, const Mask& mask, int left, int top,
                        const Colour& colour, const Colour& shadow)
{
    draw_text(canvas, mask, left + 1, top + 1, shadow);
    draw_text(canvas, mask, left, top, colour);
}

// Every pixel becomes the nearest colour that a cell shows; the palette lists them in the order
// they are first used.
Picture quantise(const IntroCanvas& canvas)
{
    const std::vector<CellColour> showable = showable_cell_colours();
    Picture picture;
    picture.width = intro_width;
    picture.height = intro_height;
    picture.pixels.resize(canvas.colours.size());
    std::map<CellColour, std::uint8_t> palette_index;
    for (std::size_t i = 0; i < canvas.colours.size(); ++i) {
        const Colour& c = canvas.colours[i];
        double best_distance = std::numeric_limits<double>::max();
        CellColour best{};
        for (const CellColour& candidate : showable) {
            const double dr = c.red - candidate.red;
            const double dg = c.green - candidate.green;
            const double db = c.blue - candidate.blue;
            const double distance = dr * dr + dg * dg + db * db;
            if (distance < best_distance) {
                best_distance = distance;
                best = candidate;
            }
        }
        auto [entry, added] = palette_index.try_emplace(best, std::uint8_t(0));
        if (added) {
            if (palette_index.size() > 256) {
                throw std::runtime_error("the intro titles need more than 256 colours");
            }
            const std::size_t index = palette_index.size() - 1;
            entry->second = std::uint8_t(index);
            picture.palette[3 * index] = palette_byte(best.red);
            picture.palette[3 * index + 1] = palette_byte(best.green);
            picture.palette[3 * index + 2] = palette_byte(best.blue);
        }
        picture.pixels[i] = entry->second;
    }
    return picture;
}

constexpr Colour intro_black{0, 0, 0};
constexpr Colour intro_white{63, 63, 63};
constexpr Colour intro_navy{0, 0, 21};
constexpr Colour intro_blue{0, 0, 42};
constexpr Colour intro_light_blue{21, 21, 63};
constexpr Colour intro_light_cyan{21, 63, 63};
constexpr Colour intro_magenta{42, 0, 42};
constexpr Colour intro_light_magenta{63, 21, 63};
constexpr Colour intro_light_red{63, 21, 21};
constexpr Colour intro_yellow{63, 63, 21};

void draw_starfield(IntroCanvas& canvas, int top, int bottom, std::uint32_t seed)
{
    for (int y = top; y < bottom; ++y) {
        const double depth = double(y - top) / double(bottom - top);
        const Colour sky = mix(intro_black, intro_navy, depth * depth);
        for (int x = 0; x < intro_width; ++x) {
            const double star = pixel_hash(x, y, seed);
            canvas.at(x, y) = star > 0.985 ? mix(sky, intro_white, (star - 0.985) / 0.015) : sky;
        }
    }
}

// Page 0: the group over the night sky.
void draw_group_page(IntroCanvas& canvas, Font& font)
{
    draw_starfield(canvas, 0, 50, 11u);
    const Mask group = fit_text(font, "QUARTER\nBLOCK", 76, 30, 1.5, 40);
    draw_shadowed_text(canvas, group, 2, 4, intro_yellow, intro_magenta);
    const Mask presents = fit_text(font, "PRESENTS", 60, 9, 1.3, 14);
    draw_text(canvas, presents, 10, 37, intro_light_cyan);
}

// Page 1: what it is, over a grid running to the horizon.
void draw_production_page(IntroCanvas& canvas, Font& font)
{
    constexpr int top = 50;
    constexpr int horizon = top + 27;
    draw_starfield(canvas, top, horizon, 23u);
    for (int y = horizon; y < top + 50; ++y) {
        const double below = y - horizon + 0.5; // rows below the horizon, at the row's middle
        for (int x = 0; x < intro_width; ++x) {
            // The pixel's place on the ground: across in grid squares, and depth.
            const double across = (x + 0.5 - 40.0) / below * 1.6;
            const double pixels_per_square = below / 1.6;
            const bool on_line_across =
                std::fabs(across - std::floor(across + 0.5)) * pixels_per_square < 0.5;
            const double near_depth = 24.0 / (below + 0.5);
            const double far_depth = 24.0 / (below - 0.5);
            const bool on_line_deep = std::floor(far_depth) != std::floor(near_depth);
            // Near the horizon the lines would crowd into a solid band: a haze stands there.
            const bool lines_apart = far_depth - near_depth < 0.5 && pixels_per_square > 2.5;
            Colour ground = mix(intro_magenta, intro_black, smoothstep(0.0, 7.0, below));
            if (lines_apart && (on_line_across || on_line_deep)) {
                ground = mix(intro_light_magenta, intro_light_cyan, smoothstep(4.0, 20.0, below));
            }
            canvas.at(x, y) = ground;
        }
    }
    const Mask words = fit_text(font, "A TEXT MODE\nPRODUCTION", 76, 22, 1.4, 30);
    draw_shadowed_text(canvas, words, 2, top + 2, intro_white, intro_blue);
}

// Page 2: the title over a sunrise on the sea.
void draw_title_page(IntroCanvas& canvas, Font& font)
{
    constexpr int top = 100;
    constexpr int horizon = top + 38;
    for (int y = top; y < horizon; ++y) {
        const double height = double(horizon - y) / double(horizon - top); // 1 at the top
        Colour sky = height > 0.5 ? mix(intro_magenta, intro_navy, (height - 0.5) * 2.0)
                                  : mix(intro_light_red, intro_magenta, height * 2.0);
        for (int x = 0; x < intro_width; ++x) {
            canvas.at(x, y) = sky;
        }
    }
    // The sun, half risen, with the bands of a sunrise cut through its lower half.
    constexpr double sun_x = 40.0;
    constexpr double sun_radius = 20.0;
    for (int y = top; y < horizon; ++y) {
        for (int x = 0; x < intro_width; ++x) {
            const double dx = x + 0.5 - sun_x;
            const double dy = (y + 0.5 - horizon) * 1.2;
            const double up = (horizon - y) / sun_radius * 1.2; // 0 at the horizon, 1 at the top
            const bool band = up < 0.5 && int(std::floor(up * 12.0)) % 2 == 1;
            if (dx * dx + dy * dy < sun_radius * sun_radius && !band) {
                canvas.at(x, y) = mix(intro_light_red, intro_yellow, std::min(1.0, up * 1.5));
            }
        }
    }
    for (int y = horizon; y < top + 50; ++y) {
        const double below = y - horizon;
        for (int x = 0; x < intro_width; ++x) {
            Colour sea = mix(intro_blue, intro_navy, below / 12.0);
            // The sun's glitter: short dashes that thin out toward the viewer.
            const double reach = sun_radius * (1.0 - below / 14.0);
            if (std::fabs(x + 0.5 - sun_x) < reach && pixel_hash(x / 3, y, 5u) > 0.45) {
                sea = below < 4.0 ? intro_yellow : intro_light_red;
            }
            canvas.at(x, y) = sea;
        }
    }
    const Mask title = fit_text(font, "TEXTDEMO", 78, 20, 1.6, 40);
    draw_shadowed_text(canvas, title, 1, top + 3, intro_white, intro_light_blue);
}

// ---- sunset ----

constexpr int sunset_horizon = 34;
constexpr double sunset_sun_x = 44.0;
constexpr double sunset_sun_radius = 10.0; // in columns; rows are 1.2 times as tall

// Height above the horizon of a mountain range at column x: a sum of triangle waves (sharper
// peaks than sines) with whole numbers of periods over the 320 columns, because the wobble reads
// the start of a row through the end of the row above, so each row must wrap round seamlessly.
double mountain_height(int x, double phase, double scale)
{
    constexpr std::array<std::array<double, 2>, 4> waves{
        {{3, 0.45}, {7, 0.3}, {13, 0.15}, {23, 0.1}}}; // periods per row, weight
    double h = 0.0;
    for (const auto& wave : waves) {
        const double t = wave[0] * (double(x) / 320.0 + phase);
        h += wave[1] * (1.0 - 4.0 * std::fabs(t - std::floor(t) - 0.5));
    }
    return std::max(0.0, (h + 0.3) * scale);
}

std::uint8_t sky_colour(int x, int y)
{
    const int above = sunset_horizon - y; // rows above the horizon
    // The band edges wander by a row or two, like streaks of cloud.
    const double streak = pixel_hash(x / 10, y, 3u) * 1.6; // 32 streaks per row, so rows wrap
    const double level = above + streak;
    if (level > 31.0) {
        const double star = pixel_hash(x, y, 7u);
        return star > 0.985 ? white : star > 0.97 ? dark_grey : black;
    }
    if (level > 24.0) {
        return blue;
    }
    if (level > 17.0) {
        return magenta;
    }
    if (level > 11.0) {
        return light_magenta;
    }
    if (level > 5.0) {
        return light_red;
    }
    return yellow;
}

std::uint8_t sea_colour(int x, int y)
{
    const int below = y - sunset_horizon;
    const double glitter_half_width = sunset_sun_radius * 0.6 * (1.0 + below / 30.0);
    const double from_sun = std::fabs(x + 0.5 - sunset_sun_x);
    const double wave = pixel_hash(x / 4 + (y % 3) * 7, y, 9u);
    if (from_sun < glitter_half_width && wave > 0.35 + below / 60.0) {
        return below < 6 ? yellow : wave > 0.8 ? yellow : light_red;
    }
    if (wave > 0.9) {
        return light_blue;
    }
    return below > 25 && wave < 0.1 ? black : blue;
}

// A small sailing boat, its hull's left end at (left, waterline).
void draw_boat(Picture& picture, int left, int waterline)
{
    for (int x = 0; x < 10; ++x) {
        pixel_at(picture, left + x, waterline) = black;
        if (x >= 1 && x <= 8) {
            pixel_at(picture, left + x, waterline - 1) = black;
        }
    }
    for (int row = 1; row <= 7; ++row) {
        const int mast = left + 5;
        pixel_at(picture, mast, waterline - 1 - row) = black;
        for (int x = 1; x <= (7 - row) / 2 + 1; ++x) {
            pixel_at(picture, mast - x, waterline - 1 - row) = black;
        }
    }
}

// ---- tunnel texture ----

constexpr int panel_size = 32; // 8 panels round the tube, 8 along a texture's length

int panel_brightness(int x, int y)
{
    const int panel_y = y / panel_size;
    // Every other ring of panels is turned by half a panel, so the seams never line up into
    // spokes running down the tube.
    const int shifted_x = (x + (panel_y % 2) * panel_size / 2) % 256;
    const int panel_x = shifted_x / panel_size;
    const int u = shifted_x % panel_size;
    const int v = y % panel_size;
    const double tone = pixel_hash(panel_x, panel_y, 31u);
    // A few panels are lamps: a bright strip across the tube.
    const bool lamp = tone > 0.82;
    if (u < 2 || v < 2) {
        return 20; // the seam between panels
    }
    double value = 96.0 + tone * 70.0;
    if (lamp && u >= 6 && u < 26 && v >= 12 && v < 20) {
        value = v == 12 || v == 19 ? 200.0 : 255.0;
    }
    // Raised edges: lit on one side, shadowed on the other.
    if (u < 4 || v < 4) {
        value += 60.0;
    } else if (u >= panel_size - 2 || v >= panel_size - 2) {
        value -= 50.0;
    }
    // Rivets near the corners.
    for (const int corner_u : {7, panel_size - 6}) {
        for (const int corner_v : {7, panel_size - 6}) {
            const int du = u - corner_u;
            const int dv = v - corner_v;
            if (du * du + dv * dv <= 2) {
                value = du + dv < 0 ? 230.0 : 40.0;
            }
        }
    }
    // Grime, finer than a grey step.
    value += (pixel_hash(x, y, 41u) - 0.5) * 14.0;
    return std::clamp(static_cast<int>(value), 0, 255);
}

} // namespace

Picture make_intro_titles(const std::string& font_file)
{
    Font font(font_file);
    IntroCanvas canvas;
    draw_group_page(canvas, font);
    draw_production_page(canvas, font);
    draw_title_page(canvas, font);
    return quantise(canvas);
}

Picture make_sunset_picture()
{
    Picture picture = attribute_picture(320, 200, black);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            std::uint8_t colour = black;
            if (y < sunset_horizon) {
                colour = sky_colour(x, y);
                const double dx = x + 0.5 - sunset_sun_x;
                const double dy = (y + 0.5 - (sunset_horizon - 8.0)) * 1.2;
                const double distance = std::sqrt(dx * dx + dy * dy);
                if (distance < sunset_sun_radius) {
                    colour = distance < sunset_sun_radius * 0.55 ? white : yellow;
                }
                const int far_range = static_cast<int>(mountain_height(x, 0.3, 12.0));
                const int near_range = static_cast<int>(mountain_height(x + 57, 1.1, 8.0)) - 1;
                if (sunset_horizon - y <= far_range) {
                    colour = dark_grey;
                }
                if (sunset_horizon - y <= near_range) {
                    colour = black;
                }
            } else if (y < 184) {
                colour = sea_colour(x, y);
            } else {
                // Read above the top row when a column is lifted, through the 16-bit wrap: the
                // night sky again, so the top edge never shows sea.
                colour = sky_colour(x, 0);
            }
            pixel_at(picture, x, y) = colour;
        }
    }
    draw_boat(picture, 74, sunset_horizon + 5);
    return picture;
}

Picture make_title_overlay(const std::string& font_file)
{
    Font font(font_file);
    Picture picture = attribute_picture(320, 200, 0);
    // Column 0 never shows, so the title keeps clear of it.
    constexpr int left = 2;
    constexpr int top = 33;
    const Mask title = fit_text(font, "TEXTDEMO", 76, 15, 1.6, 40);
    // Black shows under a full block as a foreground on any background; 0x10 is black on blue,
    // which is not transparent.
    constexpr std::uint8_t outline = 0x10;
    for (int y = -1; y <= title.height; ++y) {
        for (int x = -1; x <= title.width; ++x) {
            const int px = left + x;
            const int py = top + y;
            if (inked(title, x, y)) {
                // Chrome: white at the top, through light cyan, to cyan at the foot.
                const double down = double(y) / double(title.height);
                pixel_at(picture, px, py) = down < 0.35 ? white : down < 0.7 ? light_cyan : cyan;
                continue;
            }
            bool next_to_ink = false;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    next_to_ink = next_to_ink || inked(title, x + dx, y + dy);
                }
            }
            if (next_to_ink) {
                pixel_at(picture, px, py) = outline;
            }
        }
    }
    return picture;
}

Picture make_tunnel_texture()
{
    Picture picture;
    picture.width = 256;
    picture.height = 256;
    picture.pixels.resize(65536);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            pixel_at(picture, x, y) = std::uint8_t(panel_brightness(x, y));
        }
    }
    for (std::size_t i = 0; i < 256; ++i) {
        picture.palette[3 * i] = picture.palette[3 * i + 1] = picture.palette[3 * i + 2] =
            std::uint8_t(i);
    }
    return picture;
}

Picture make_sky_picture()
{
    // Indices 0..191 run from the zenith to the horizon, 192..255 from a cloud's shadow to its
    // lit top.
    Picture picture;
    picture.width = 320;
    picture.height = 200;
    picture.pixels.resize(64000);
    for (std::size_t i = 0; i < 192; ++i) {
        const double t = double(i) / 191.0;
        picture.palette[3 * i] = std::uint8_t(std::lround(10.0 + 150.0 * t * t));
        picture.palette[3 * i + 1] = std::uint8_t(std::lround(30.0 + 170.0 * t));
        picture.palette[3 * i + 2] = std::uint8_t(std::lround(110.0 + 120.0 * t));
    }
    for (std::size_t i = 192; i < 256; ++i) {
        const double t = double(i - 192) / 63.0;
        const auto grey = std::uint8_t(std::lround(150.0 + 105.0 * t));
        picture.palette[3 * i] = grey;
        picture.palette[3 * i + 1] = grey;
        picture.palette[3 * i + 2] = std::uint8_t(std::min(255.0, grey + 15.0));
    }
    constexpr std::array<std::array<double, 3>, 5> clouds{
        {{60, 60, 40}, {190, 45, 55}, {280, 110, 35}, {120, 140, 45}, {30, 170, 30}}};
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            int value = std::clamp(y * 191 / 199, 0, 191);
            double cover = 0.0;
            for (const auto& cloud : clouds) {
                const double dx = (x - cloud[0]) / cloud[2];
                const double dy = (y - cloud[1]) / (cloud[2] * 0.3);
                cover = std::max(cover,
                                 1.0 - (dx * dx + dy * dy) - 0.35 * pixel_hash(x / 6, y / 3, 13u));
            }
            if (cover > 0.0) {
                value = 192 + std::clamp(static_cast<int>(cover * 90.0), 0, 63);
            }
            pixel_at(picture, x, y) = std::uint8_t(value);
        }
    }
    return picture;
}

Picture make_credits_picture(const std::string& font_file)
{
    Font font(font_file);
    Picture picture = attribute_picture(320, 200, black);
    for (std::size_t tile = 0; tile < credits_tiles.size(); ++tile) {
        const int left = 80 * int(tile % 4);
        const int top = 50 * int(tile / 4);
        // A margin round each tile: the fire blurs a shape's edge by a cell or two.
        const Mask text = fit_text(font, credits_tiles[tile], 76, 44, 1.3, 40);
        for (int y = 0; y < text.height; ++y) {
            for (int x = 0; x < text.width; ++x) {
                if (inked(text, x, y)) {
                    pixel_at(picture, left + 2 + x, top + 3 + y) = white;
                }
            }
        }
    }
    return picture;
}
