// packaging/make_icons.cpp: textdemo-icons OUTDIR: writes the program's icons at the sizes desktops
// ask for, as OUTDIR/NxN/apps/textdemo.png, the layout of an icon theme's folder.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "content/icon.h"
#include "content/pcx_writer.h"
#include "content/pictures.h"
#include "content/png_writer.h"

// Makes the titles picture once, then turns it into a PNG icon for each size in turn; the first
// failure ends the run with status 1 and leaves the icons already written in place, while a wrong
// argument count gives 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("Usage: textdemo-icons OUTDIR\n", stderr);
        return 2;
    }
    try {
        const Picture titles = make_intro_titles(TEXTDEMO_FONT_FILE);
        for (const int size : {32, 64, 128, 256}) {
            const std::string side = std::to_string(size);
            // With OUTDIR "out" and size 32 this is out/32x32/apps.
            const std::filesystem::path folder =
                std::filesystem::path(argv[1]) / (side + "x" + side) / "apps";
            // Makes missing parents too and accepts a folder that exists, so a rerun works; a
            // failure throws and ends in the catch below.
            std::filesystem::create_directories(folder);
            const std::string file = (folder / "textdemo.png").string();
            if (!write_file(file, write_png(size, size, make_icon(titles, size)))) {
                std::perror(("textdemo-icons: " + file).c_str());
                return 1;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "textdemo-icons: %s\n", error.what());
        return 1;
    }
    return 0;
}
