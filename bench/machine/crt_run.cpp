// bench/machine/crt_run.cpp: a whole run's pictures drawn as the window draws them, sharp and in
// the CRT look, with no window and no clock: the drawing's own cost, picture by picture, from a
// page dump. Each picture is drawn where its cells changed from the one before, as the window
// does at each refresh.
//   textdemo --clock virtual --video none --audio none --no-setup --dump-pages pages.bin
//   textdemo_crt_run [--digest] pages.bin [WIDTH HEIGHT]
// prints the milliseconds of one core a picture for each way and their ratio; --digest also
// draws the CRT look again, untimed, and prints a digest of its output after every picture, so
// that two builds can be held to the same drawing.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "machine/crt.h"
#include "machine/picture.h"
#include "machine/recorders.h"

namespace {

std::vector<VgaSnapshot> read_pages(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::vector<VgaSnapshot> pages;
    for (std::size_t at = 0; at + page_record_size <= bytes.size(); at += page_record_size) {
        VgaSnapshot snapshot;
        snapshot.rows = static_cast<std::uint8_t>(bytes[at + 4]);
        snapshot.font_block = static_cast<std::uint8_t>(bytes[at + 5]);
        snapshot.blink = static_cast<std::uint8_t>(bytes[at + 6]);
        std::memcpy(snapshot.registers.data(), &bytes[at + 8], snapshot.registers.size());
        std::memcpy(snapshot.page.data(), &bytes[at + 8 + snapshot.registers.size()],
                    snapshot.page.size());
        pages.push_back(snapshot);
    }
    return pages;
}

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    const bool digest_too = argc > 1 && std::strcmp(argv[1], "--digest") == 0;
    if (digest_too) {
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: textdemo_crt_run [--digest] PAGES [WIDTH HEIGHT]\n");
        return 2;
    }
    const std::vector<VgaSnapshot> pages = read_pages(argv[1]);
    if (pages.size() < 2) {
        std::fprintf(stderr, "textdemo_crt_run: %s holds fewer than two pages\n", argv[1]);
        return 1;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 720;
    const int height = argc == 4 ? std::atoi(argv[3]) : 540;
    if (width < 80 || height < 50 || width > 8000 || height > 8000) {
        std::fprintf(stderr, "textdemo_crt_run: the size must be 80x50 to 8000x8000\n");
        return 2;
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    const auto pitch = static_cast<std::ptrdiff_t>(width) * 4;

    // Sharp: the letterbox, scanned straight into the window's dots.
    const PictureArea box = letterbox(width, height);
    const ScanoutScale scale = scanout_scale(9, box.width, box.height);
    auto* box_first = reinterpret_cast<std::uint8_t*>(pixels.data() + box.y * width + box.x);
    double start = cpu_seconds();
    for (std::size_t at = 1; at < pages.size(); ++at) {
        const CellSet cells = changed_cells(pages[at - 1], true, pages[at], true);
        scan_out_cells(pages[at], true, register_colours_argb(pages[at]), cells, scale, box_first,
                       pitch);
    }
    const double sharp = cpu_seconds() - start;

    CrtScreen screen = crt_screen(9, width, height);
    crt_draw_whole(screen, pages[0], true, pixels.data(), width);
    auto* area_first =
        reinterpret_cast<std::uint8_t*>(pixels.data() + screen.area.y * width + screen.area.x);
    std::vector<CrtRectangle> drawn;
    start = cpu_seconds();
    for (std::size_t at = 1; at < pages.size(); ++at) {
        const CellSet cells = changed_cells(pages[at - 1], true, pages[at], true);
        crt_draw(screen, pages[at], true, cells, area_first, pitch, drawn);
    }
    const double crt = cpu_seconds() - start;
    const double count = static_cast<double>(pages.size() - 1);
    std::printf("%zu pictures at %dx%d: sharp %.3f ms, CRT %.3f ms a picture (%.2fx)\n",
                pages.size() - 1, width, height, 1e3 * sharp / count, 1e3 * crt / count,
                crt / sharp);
    if (digest_too) {
        crt_draw_whole(screen, pages[0], true, pixels.data(), width);
        std::uint64_t digest = 14695981039346656037u;
        for (std::size_t at = 1; at < pages.size(); ++at) {
            const CellSet cells = changed_cells(pages[at - 1], true, pages[at], true);
            crt_draw(screen, pages[at], true, cells, area_first, pitch, drawn);
            for (const std::uint32_t dot : pixels) {
                digest = (digest ^ dot) * 1099511628211u;
            }
        }
        std::printf("CRT digest %016llx\n", static_cast<unsigned long long>(digest));
    }
    return 0;
}
