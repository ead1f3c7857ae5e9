// tests/fuzz/seeds.cpp: the fuzzers' seed corpus for the binary readers, made at build time by our
// own content writers, one folder per harness: small modules, pictures with their sizes, the
// generated tables and path, and compiled terminfo entries. The text readers' seeds are small
// hand-made files in tests/fuzz/corpus/.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "content/pcx_writer.h"
#include "content/s3m_writer.h"
#include "content/tables.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(folder);
    if (!write_file((folder / name).string(), bytes)) {
        std::perror((folder / name).c_str());
        std::exit(1);
    }
}

// ---- modules ----

S3mModule small_module(int orders, int channels, bool looped)
{
    S3mModule module;
    module.title = "fuzz seed";
    module.initial_speed = 3;
    module.initial_tempo = 150;
    module.channel_count = channels;
    S3mSample sample;
    sample.name = "square";
    for (int index = 0; index < 64; ++index) {
        sample.data.push_back(index % 16 < 8 ? 40 : 216);
    }
    sample.looped = looped;
    sample.loop_end = looped ? 64 : 0;
    module.samples = {sample, sample};
    module.samples[1].volume = 20;
    S3mPattern pattern;
    pattern.rows[0] = {{0, 0x40, 1, 48, 0, 0}};
    pattern.rows[4] = {{static_cast<std::uint8_t>(channels - 1), 0x47, 2, s3m_no_volume, 0, 0}};
    pattern.rows[8] = {{0, s3m_note_cut, 0, s3m_no_volume, 0, 0}};
    pattern.rows[12] = {{0, s3m_no_note, 0, s3m_no_volume, 3, 0}}; // pattern break
    module.patterns = {pattern, pattern};
    module.patterns[1].rows[2] = {{0, 0x52, 1, 64, 2, 0}}; // position jump to 0
    for (int order = 0; order < orders; ++order) {
        module.orders.push_back(static_cast<std::uint8_t>(order % 2));
    }
    module.orders.push_back(255);
    return module;
}

// ---- pictures: width and height (16-bit), the buffer's shortfall, then the file ----

Bytes picture_seed(int width, int height, std::uint8_t shortfall)
{
    Bytes pixels(static_cast<std::size_t>(width * height));
    for (std::size_t index = 0; index < pixels.size(); ++index) {
        // Runs of one value and values of 192 and above, which the coder must write as runs.
        pixels[index] = static_cast<std::uint8_t>(index % 7 < 4 ? 200 : index * 37);
    }
    std::array<std::uint8_t, 768> palette{};
    for (std::size_t index = 0; index < palette.size(); ++index) {
        palette[index] = static_cast<std::uint8_t>(255 - index % 256);
    }
    Bytes seed{static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
               shortfall};
    const Bytes file = write_pcx(width, height, pixels, palette);
    seed.insert(seed.end(), file.begin(), file.end());
    return seed;
}

// ---- terminfo entries ----

void short_to(Bytes& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void align(Bytes& out)
{
    if (out.size() % 2 != 0) {
        out.push_back(0);
    }
}

// A compiled entry with `colours` as its "colors" number (the 14th), and with `rgb_flag` an
// extended boolean "RGB" set.
Bytes terminfo_entry(bool wide, long colours, bool rgb_flag)
{
    const std::string names = "fuzz|seed terminal";
    Bytes out;
    short_to(out, wide ? 01036 : 0432);
    short_to(out, static_cast<int>(names.size() + 1));
    short_to(out, 2);  // booleans
    short_to(out, 14); // numbers
    short_to(out, 1);  // strings
    short_to(out, 4);  // string table
    out.insert(out.end(), names.begin(), names.end());
    out.push_back(0);
    out.push_back(1);
    out.push_back(0);
    align(out);
    for (int number = 0; number < 14; ++number) {
        const long value = number == 13 ? colours : (number == 0 ? 80 : -1);
        short_to(out, static_cast<int>(value));
        if (wide) {
            short_to(out, static_cast<int>(value >> 16));
        }
    }
    short_to(out, 0);
    for (const char byte : {'\x1b', 'M', '\0', '\0'}) {
        out.push_back(static_cast<std::uint8_t>(byte));
    }
    if (rgb_flag) {
        align(out);
        short_to(out, 1); // booleans
        short_to(out, 0); // numbers
        short_to(out, 0); // strings
        short_to(out, 1); // items in the table
        short_to(out, 4); // table size
        out.push_back(1);
        align(out);
        short_to(out, 0); // the name's offset
        for (const char byte : {'R', 'G', 'B', '\0'}) {
            out.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: textdemo_fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    const fs::path out = argv[1];

    put(out / "module", "two_orders.s3m", write_s3m(small_module(2, 2, true)));
    put(out / "module", "eight_channels.s3m", write_s3m(small_module(5, 8, false)));
    Bytes cut = write_s3m(small_module(2, 4, true));
    cut.resize(cut.size() - 30);
    put(out / "module", "cut_short.s3m", cut);

    put(out / "picture", "4x3.pcx", picture_seed(4, 3, 0));
    put(out / "picture", "33x9_short_buffer.pcx", picture_seed(33, 9, 17));
    put(out / "picture", "1x1.pcx", picture_seed(1, 1, 0));

    const Bytes tunnel = make_tunnel_tables();
    put(out / "tunnel", "tunnel02.raw", tunnel);
    put(out / "tunnel", "first_block_cut.raw", Bytes(tunnel.begin(), tunnel.begin() + 1000));

    const Bytes map = make_height_map();
    put(out / "terrain", "mappi.raw", map);
    put(out / "terrain", "half.raw", Bytes(map.begin(), map.begin() + 32768));

    const Bytes path = make_camera_path(std::span<const std::uint8_t, 65536>(map.data(), 65536));
    put(out / "path", "path.vxl", path);
    Bytes short_path = path;
    short_path.resize(4 + 6 * 16);
    short_path[0] = 6;
    short_path[1] = short_path[2] = short_path[3] = 0;
    put(out / "path", "six_records.vxl", short_path);

    put(out / "terminfo", "256_colours", terminfo_entry(false, 256, false));
    put(out / "terminfo", "wide_true_colour", terminfo_entry(true, 1L << 24, false));
    put(out / "terminfo", "rgb_flag", terminfo_entry(false, 256, true));
    return 0;
}
