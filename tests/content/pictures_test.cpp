// tests/content/pictures_test.cpp: the PCX writer and the generated pictures, read back by
// independent readers (ImageMagick and a small decoder here) and by the demo's own loaders; and the
// textdemo-content tool itself.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "content/pcx_writer.h"
#include "content/pictures.h"
#include "display/data_files.h"
#include "display/text_screen.h"
#include "machine/vga.h"
#include "parts/intro.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 10> data_file_names{
    "ppp.s3m",    "pitka.pcx",    "kuva.pcx",  "text.pcx", "varit1.pcx",
    "taivas.pcx", "tunnel02.raw", "mappi.raw", "path.vxl", "cregre.pcx"};

fs::path data_file(const char* name)
{
    return fs::path(TEXTDEMO_DATA_DIR) / name;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Standard output of a shell command, with its exit status.
std::string command_output(const std::string& command, int* status = nullptr)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::string output;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), int(chunk.size()), pipe) != nullptr) {
        output += chunk.data();
    }
    const int result = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return output;
}

// ImageMagick's view of a picture: format, width and height.
std::string identify(const fs::path& file)
{
    return command_output("identify -format '%m %w %h' " + quoted(file.string()) + " 2>&1");
}

std::vector<std::uint8_t> load_pixels(const fs::path& file, int width, int height)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height));
    load_pcx_pixels(file.c_str(), pixels, width, height);
    return pixels;
}

// An independent run-length decoder: where the pixel data of `count` pixels ends, or 0 when the
// file ends first.
std::size_t end_of_pixel_data(const std::vector<std::uint8_t>& file, std::size_t count)
{
    std::size_t at = 128;
    std::size_t pixels = 0;
    while (pixels < count) {
        if (at >= file.size()) {
            return 0;
        }
        const std::uint8_t byte = file[at++];
        if ((byte & 0xC0) == 0xC0) {
            ++at;
            pixels += byte & 0x3F;
        } else {
            ++pixels;
        }
    }
    return pixels == count ? at : 0;
}

std::array<std::uint8_t, 768> fixture_palette()
{
    std::array<std::uint8_t, 768> palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = std::uint8_t((i * 7 + 3) % 256);
    }
    return palette;
}

std::vector<std::uint8_t> pixel_data(const std::vector<std::uint8_t>& file)
{
    return {file.begin() + 128, file.end() - 769};
}

} // namespace

// ---- the writer ----

TEST(PcxWriter, HeaderDescribesThePicture)
{
    const std::vector<std::uint8_t> pixels(5 * 3, 9);
    const auto palette = fixture_palette();
    const std::vector<std::uint8_t> file = write_pcx(5, 3, pixels, palette);
    ASSERT_GT(file.size(), 128u + 769u);
    EXPECT_EQ(file[0], 10); // manufacturer
    EXPECT_EQ(file[1], 5);  // version with a 256-colour palette
    EXPECT_EQ(file[2], 1);  // run-length coded
    EXPECT_EQ(file[3], 8);  // bits per pixel
    EXPECT_EQ(file[4] | file[5] << 8, 0);
    EXPECT_EQ(file[6] | file[7] << 8, 0);
    EXPECT_EQ(file[8] | file[9] << 8, 4);   // last column
    EXPECT_EQ(file[10] | file[11] << 8, 2); // last row
    EXPECT_EQ(file[65], 1);                 // planes
    EXPECT_EQ(file[66] | file[67] << 8, 5); // bytes per line: the odd width as it is
    EXPECT_EQ(file[file.size() - 769], 12);
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), file.end() - 768));
}

TEST(PcxWriter, CodesRunsAsTheFormatSays)
{
    struct Case {
        const char* note;
        int width, height;
        std::vector<std::uint8_t> pixels;
        std::vector<std::uint8_t> coded;
    };
    const std::vector<Case> cases{
        {"bytes below 192 stand alone", 3, 1, {1, 2, 191}, {1, 2, 191}},
        {"a lone byte of 192 or more is a run of one", 2, 1, {192, 255}, {0xC1, 192, 0xC1, 255}},
        {"a pair is a run", 3, 1, {4, 4, 5}, {0xC2, 4, 5}},
        {"63 is the longest run", 63, 1, std::vector<std::uint8_t>(63, 7), {0xFF, 7}},
        {"the 64th byte starts again",
         64,
         1,
         std::vector<std::uint8_t>(64, 200),
         {0xFF, 200, 0xC1, 200}},
        {"150 zeros: 63 + 63 + 24",
         150,
         1,
         std::vector<std::uint8_t>(150, 0),
         {0xFF, 0, 0xFF, 0, 0xD8, 0}},
        {"runs stop at the end of a row", 2, 2, {9, 9, 9, 9}, {0xC2, 9, 0xC2, 9}},
    };
    const auto palette = fixture_palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(pixel_data(write_pcx(c.width, c.height, c.pixels, palette)), c.coded);
    }
}

TEST(PcxWriter, ImageMagickAndTheDemoReadWhatWasWritten)
{
    // Odd width, values on both sides of 192, runs and singles mixed.
    constexpr int width = 7;
    constexpr int height = 5;
    std::vector<std::uint8_t> pixels(width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = i % 6 < 3 ? std::uint8_t(250 - i) : std::uint8_t(i * 37 % 256);
    }
    const auto palette = fixture_palette();
    TempDir folder;
    const fs::path file = folder.path / "fixture.pcx";
    ASSERT_TRUE(write_file(file.string(), write_pcx(width, height, pixels, palette)));

    EXPECT_EQ(identify(file), "PCX 7 5");
    // ImageMagick's colour of one pixel is the palette entry of its index.
    const std::uint8_t index = pixels[2 * width + 3];
    const std::string expected = "srgb(" + std::to_string(palette[3 * index]) + "," +
                                 std::to_string(palette[3 * index + 1]) + "," +
                                 std::to_string(palette[3 * index + 2]) + ")";
    EXPECT_EQ(
        command_output("convert " + quoted(file.string()) + " -format '%[pixel:p{3,2}]' info:"),
        expected);

    EXPECT_EQ(load_pixels(file, width, height), pixels);
    Palette loaded{};
    load_pcx_palette(file.c_str(), loaded);
    for (std::size_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded[i].red, palette[3 * i] * 63 / 255);
        EXPECT_EQ(loaded[i].green, palette[3 * i + 1] * 63 / 255);
        EXPECT_EQ(loaded[i].blue, palette[3 * i + 2] * 63 / 255);
    }
}

TEST(PcxWriter, RejectsWhatTheHeaderCannotHold)
{
    const auto palette = fixture_palette();
    const std::vector<std::uint8_t> six(6, 1);
    EXPECT_THROW(write_pcx(0, 6, {}, palette), std::invalid_argument);
    EXPECT_THROW(write_pcx(70000, 1, std::vector<std::uint8_t>(70000), palette),
                 std::invalid_argument);
    EXPECT_THROW(write_pcx(2, 2, six, palette), std::invalid_argument); // 6 pixels for 2 x 2
}

TEST(PcxWriter, WriteFileReportsFailureWithErrno)
{
    TempDir folder;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    errno = 0;
    EXPECT_FALSE(write_file((folder.path / "missing" / "file").string(), bytes));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(write_file((folder.path / "file").string(), bytes));
    EXPECT_EQ(read_bytes(folder.path / "file"), bytes);
}

// ---- the generated pictures ----

TEST(Pictures, EachOpensInImageMagickAndHoldsExactlyItsPixels)
{
    struct Case {
        const char* name;
        int width, height;
    };
    constexpr Case cases[] = {
        {"pitka.pcx", 80, 150},   {"kuva.pcx", 320, 200},   {"text.pcx", 320, 200},
        {"varit1.pcx", 256, 256}, {"taivas.pcx", 320, 200}, {"cregre.pcx", 320, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = data_file(c.name);
        EXPECT_EQ(identify(file),
                  "PCX " + std::to_string(c.width) + " " + std::to_string(c.height));
        const std::vector<std::uint8_t> bytes = read_bytes(file);
        // The pixel data ends exactly where the palette marker and the palette begin, so the
        // demo's decoder never reads into the palette nor runs short.
        const std::size_t end =
            end_of_pixel_data(bytes, std::size_t(c.width) * std::size_t(c.height));
        ASSERT_NE(end, 0u);
        EXPECT_EQ(end + 769, bytes.size());
        EXPECT_EQ(bytes[end], 12);
        EXPECT_EQ(bytes[66] | bytes[67] << 8, c.width);
    }
}

namespace {

// What a cell shows on the adapter after a mode set, on average over its dots: the background's
// register and the foreground's mixed in by the shade's quarters, as parts/intro.h describes the
// mix (truncating toward the background).
PaletteEntry shown_colour(const TextCell& cell)
{
    int level = -1;
    switch (cell.character) {
    case blank_character:
        level = 0;
        break;
    case light_shade:
        level = 1;
        break;
    case medium_shade:
        level = 2;
        break;
    case dark_shade:
        level = 3;
        break;
    default:
        ADD_FAILURE() << "the intro shows character " << int(cell.character);
    }
    // Bright backgrounds: all four attribute bits pick the background.
    const auto back = default_colour_register(text_colour_registers[cell.attribute >> 4]);
    const auto fore = default_colour_register(text_colour_registers[cell.attribute & 0x0F]);
    const auto component = [&](std::size_t c) {
        return std::uint8_t(back[c] + (fore[c] - back[c]) * level / 4);
    };
    return {component(0), component(1), component(2)};
}

} // namespace

TEST(Pictures, IntroTitlesUseColoursACellShowsAsIntended)
{
    const fs::path file = data_file("pitka.pcx");
    const std::vector<std::uint8_t> pixels = load_pixels(file, 80, 150);
    Palette palette{};
    load_pcx_palette(file.c_str(), palette);

    // The palette lists the colours in the order the pixels first use them, each once.
    std::vector<std::uint8_t> first_uses;
    for (const std::uint8_t index : pixels) {
        if (std::find(first_uses.begin(), first_uses.end(), index) == first_uses.end()) {
            ASSERT_EQ(index, first_uses.size()) << "an index out of order";
            first_uses.push_back(index);
        }
    }
    EXPECT_GE(first_uses.size(), 16u) << "shades, not only the 16 plain colours";
    std::set<std::tuple<int, int, int>> distinct;
    for (const std::uint8_t index : first_uses) {
        distinct.insert({palette[index].red, palette[index].green, palette[index].blue});
    }
    EXPECT_EQ(distinct.size(), first_uses.size()) << "a colour listed twice";

    // The intro's own matching picks a cell for each colour; the screen shows that cell in the
    // colour the picture asked for. The one text colour whose register differs from what the
    // matching assumes (6, brown) shows up here as a mismatch.
    std::array<PaletteEntry, 1024> mix_colours{};
    std::array<TextCell, 256> palette_cells{};
    build_mix_colours(mix_colours);
    match_palette(palette, mix_colours, palette_cells);
    for (const std::uint8_t index : first_uses) {
        SCOPED_TRACE(int(index));
        const PaletteEntry shown = shown_colour(palette_cells[index]);
        EXPECT_EQ(shown.red, palette[index].red);
        EXPECT_EQ(shown.green, palette[index].green);
        EXPECT_EQ(shown.blue, palette[index].blue);
    }
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        // Light letters on a dark ground: each page has both, in a fair share.
        int light = 0;
        int dark = 0;
        for (int i = 0; i < 4000; ++i) {
            const PaletteEntry& c = palette[pixels[std::size_t(page * 4000 + i)]];
            const int brightness = c.red + c.green + c.blue;
            light += brightness >= 126 ? 1 : 0;
            dark += brightness <= 42 ? 1 : 0;
        }
        EXPECT_GT(light, 300);
        EXPECT_GT(dark, 300);
    }
}

TEST(Pictures, SunsetIsInTextColoursAndItsWrapShowsSky)
{
    const std::vector<std::uint8_t> pixels = load_pixels(data_file("kuva.pcx"), 320, 200);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v < 128; }))
        << "a value of 128 or more blinks";
    // The window that the wobble reads, through its 16-bit wrap.
    std::set<std::uint8_t> shown;
    std::set<std::uint8_t> top_edge;
    for (int y = -16; y < 66; ++y) {
        for (int x = -32; x < 112; ++x) {
            const auto index = std::uint16_t(y * 320 + x);
            if (index < 64000) {
                (y < 0 ? top_edge : shown).insert(pixels[index]);
            }
        }
    }
    std::set<std::uint8_t> first_rows(pixels.begin(), pixels.begin() + 4 * 320);
    EXPECT_GE(shown.size(), 8u) << "a picture, not a few blocks of colour";
    // Where a column is lifted the top edge reads the picture's last rows: the same night sky
    // as its first rows, not the sea.
    EXPECT_TRUE(
        std::includes(first_rows.begin(), first_rows.end(), top_edge.begin(), top_edge.end()));
}

TEST(Pictures, TitleOverlayLiesInTheWindowThatSlidesIn)
{
    const std::vector<std::uint8_t> pixels = load_pixels(data_file("text.pcx"), 320, 200);
    int opaque = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t v = pixels[std::size_t(y * 320 + x)];
            EXPECT_LT(v, 128) << "blinks at " << x << "," << y;
            if (x < 80 && y < 50) {
                opaque += v != 0 ? 1 : 0;
            }
        }
    }
    // Enough to read, not a curtain over the wobble.
    EXPECT_GT(opaque, 4000 / 10);
    EXPECT_LT(opaque, 4000 / 2);
    for (int y = 0; y < 50; ++y) {
        EXPECT_EQ(pixels[std::size_t(y * 320)], 0) << "column 0 never shows, row " << y;
    }
}

namespace {

// Mean brightness step (top four bits) between column a and column b of a square picture, or
// between rows when `rows` is set.
double mean_step(const std::vector<std::uint8_t>& pixels, int size, int a, int b, bool rows)
{
    double sum = 0.0;
    for (int i = 0; i < size; ++i) {
        const std::size_t pa = rows ? std::size_t(a * size + i) : std::size_t(i * size + a);
        const std::size_t pb = rows ? std::size_t(b * size + i) : std::size_t(i * size + b);
        sum += std::abs((pixels[pa] >> 4) - (pixels[pb] >> 4));
    }
    return sum / size;
}

} // namespace

TEST(Pictures, TunnelTextureTilesInBothDirections)
{
    const std::vector<std::uint8_t> pixels = load_pixels(data_file("varit1.pcx"), 256, 256);
    for (const bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        double worst_inside = 0.0;
        for (int i = 0; i < 255; ++i) {
            worst_inside = std::max(worst_inside, mean_step(pixels, 256, i, i + 1, rows));
        }
        // The wrap from 255 to 0 is no harsher than any step inside the picture.
        EXPECT_LE(mean_step(pixels, 256, 255, 0, rows), worst_inside);
    }
    std::set<int> levels;
    for (const std::uint8_t v : pixels) {
        levels.insert(v >> 4);
    }
    EXPECT_GE(levels.size(), 12u) << "the tunnel's 16 greys";
}

TEST(Pictures, SkyPaletteIsABlueSky)
{
    Palette palette{};
    load_pcx_palette(data_file("taivas.pcx").c_str(), palette);
    int red = 0;
    int blue = 0;
    std::set<int> distinct;
    for (const PaletteEntry& entry : palette) {
        red += entry.red;
        blue += entry.blue;
        distinct.insert(entry.red << 12 | entry.green << 6 | entry.blue);
    }
    EXPECT_GT(blue, red);
    EXPECT_GT(distinct.size(), 64u);
}

TEST(Pictures, EachCreditsTileHoldsTextLargeEnoughToRead)
{
    const std::vector<std::uint8_t> pixels = load_pixels(data_file("cregre.pcx"), 320, 200);
    for (int tile = 0; tile < 16; ++tile) {
        SCOPED_TRACE(tile);
        const int left = 80 * (tile % 4);
        const int top = 50 * (tile / 4);
        int first_row = 50, last_row = -1, first_column = 80, last_column = -1;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 80; ++x) {
                if (pixels[std::size_t((top + y) * 320 + left + x)] != 0) {
                    first_row = std::min(first_row, y);
                    last_row = std::max(last_row, y);
                    first_column = std::min(first_column, x);
                    last_column = std::max(last_column, x);
                }
            }
        }
        ASSERT_GE(last_row, 0) << "an empty tile";
        // Capitals at least 8 cells tall; and clear of the tile's edge, so no tile's text burns
        // into its neighbour's.
        EXPECT_GE(last_row - first_row + 1, 8);
        EXPECT_GE(last_column - first_column + 1, 24);
        EXPECT_GT(first_row, 0);
        EXPECT_LT(last_row, 49);
        EXPECT_GT(first_column, 0);
        EXPECT_LT(last_column, 79);
    }
}

TEST(Pictures, AFontThatCannotBeLoadedIsNamedInTheError)
{
    const std::string missing = "/nonexistent/textdemo-font.ttf";
    using WithFont = Picture (*)(const std::string&);
    for (const WithFont make : {&make_intro_titles, &make_title_overlay, &make_credits_picture}) {
        try {
            make(missing);
            ADD_FAILURE() << "no error for a missing font";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "cannot load the font " + missing);
        }
    }
}

// ---- the tool ----

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun run_content_tool(const std::vector<std::string>& arguments, const fs::path& scratch)
{
    std::string command = quoted(TEXTDEMO_CONTENT_BINARY);
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    const fs::path err = scratch / "stderr.txt";
    ToolRun run;
    run.out = command_output(command + " 2> " + quoted(err.string()), &run.status);
    run.err = read_text(err);
    return run;
}

} // namespace

TEST(ContentTool, WritesTheSameTenFilesIntoAFolderItCreates)
{
    TempDir scratch;
    const fs::path folder = scratch.path / "new" / "data";
    const ToolRun run = run_content_tool({folder.string()}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder)) {
        written.insert(entry.path().filename().string());
    }
    EXPECT_EQ(written, std::set<std::string>(data_file_names.begin(), data_file_names.end()));
    for (const char* name : data_file_names) {
        SCOPED_TRACE(name);
        // The build made its set in another run: the bytes do not depend on the run.
        EXPECT_EQ(read_bytes(folder / name), read_bytes(data_file(name)));
    }
}

TEST(ContentTool, HelpGoesToStandardOutput)
{
    TempDir scratch;
    const ToolRun run = run_content_tool({"--help"}, scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: textdemo-content OUTDIR\n", 0), 0u) << run.out;
    for (const char* name : data_file_names) {
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(run.err, "");
}

TEST(ContentTool, FailuresSayWhatWentWrongAndEndWithStatus1)
{
    TempDir scratch;
    const fs::path a_file = scratch.path / "a-file";
    write_text(a_file, "not a folder");
    // A folder whose pitka.pcx is a folder with something in it: that name cannot be replaced.
    const fs::path blocked = scratch.path / "blocked";
    fs::create_directories(blocked / "pitka.pcx" / "inside");

    struct Case {
        const char* note;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no folder", {}, "textdemo-content: no output folder given\n"},
        {"two folders", {"one", "two"}, "textdemo-content: give one output folder only\n"},
        {"an empty name", {""}, "textdemo-content: the output folder's name is empty\n"},
        {"an unknown option", {"--fast"}, "textdemo-content: unknown option --fast\n"},
        {"a file in the way",
         {a_file.string()},
         "textdemo-content: cannot create the folder " + a_file.string() + ": "},
        {"a file that cannot be replaced",
         {blocked.string()},
         "textdemo-content: cannot replace " + (blocked / "pitka.pcx").string() + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const ToolRun run = run_content_tool(c.arguments, scratch.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The files before the one that failed are in place, and no temporary file is left behind.
    EXPECT_TRUE(fs::is_regular_file(blocked / "ppp.s3m"));
    EXPECT_FALSE(fs::exists(blocked / "pitka.pcx.part"));
    EXPECT_TRUE(fs::is_directory(blocked / "pitka.pcx" / "inside"));
}
