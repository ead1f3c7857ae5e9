// content/generate.cpp: textdemo-content OUTDIR: makes the demo's ten data files and writes them
// into OUTDIR. Everything is made in memory first, so a failure while making them writes nothing;
// each file is written under a temporary name and renamed into place, so an interrupted run never
// leaves a truncated file under a real name.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "content/music.h"
#include "content/pcx_writer.h"
#include "content/pictures.h"
#include "content/tables.h"

namespace {

// The list of names repeats those pushed in make_data_files by hand, so a file added or renamed
// there must be changed here too.
constexpr char usage[] =
    "Usage: textdemo-content OUTDIR\n"
    "       textdemo-content --help\n"
    "Makes the data files of textdemo and writes them into OUTDIR, which is created if missing:\n"
    "  ppp.s3m       the music\n"
    "  pitka.pcx     the opening titles, three pages of 80x50\n"
    "  kuva.pcx      the wobbling picture, a sunset in the 16 text colours\n"
    "  text.pcx      the title that slides in over it\n"
    "  varit1.pcx    the tunnel's texture\n"
    "  tunnel02.raw  the tunnel's geometry\n"
    "  mappi.raw     the landscape's height map\n"
    "  taivas.pcx    the landscape's sky palette\n"
    "  path.vxl      the camera's flight over the landscape\n"
    "  cregre.pcx    the credits that burn in the fire\n"
    "The files are the same, byte for byte, on every run. Existing files of these names are\n"
    "replaced; other files in OUTDIR are left alone.\n";

// `name` is a bare pointer that owns nothing; make_data_files sets it from string literals, which
// outlive the vector.
struct DataFile {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

void report(const std::string& message)
{
    std::fputs(("textdemo-content: " + message + "\n").c_str(), stderr);
}

// The palette goes over as exactly 768 bytes, 256 colours of three channels each.
std::vector<std::uint8_t> pcx_bytes(const Picture& picture)
{
    return write_pcx(picture.width, picture.height, picture.pixels,
                     std::span<const std::uint8_t, 768>(picture.palette));
}

// Any exception from a maker passes through to main, which catches it before the first write. main
// also writes in the order of this vector.
std::vector<DataFile> make_data_files()
{
    const std::string font = TEXTDEMO_FONT_FILE;
    std::vector<std::uint8_t> height_map = make_height_map();
    // The camera path is computed from the height map, so the map must exist first. The span does
    // not check its length, so make_height_map has to return at least 65536 bytes.
    std::vector<std::uint8_t> path =
        make_camera_path(std::span<const std::uint8_t, 65536>(height_map.data(), 65536));
    std::vector<DataFile> files;
    files.push_back({"ppp.s3m", compose_music()});
    files.push_back({"pitka.pcx", pcx_bytes(make_intro_titles(font))});
    files.push_back({"kuva.pcx", pcx_bytes(make_sunset_picture())});
    files.push_back({"text.pcx", pcx_bytes(make_title_overlay(font))});
    files.push_back({"varit1.pcx", pcx_bytes(make_tunnel_texture())});
    files.push_back({"tunnel02.raw", make_tunnel_tables()});
    // The map is moved out here, so nothing below may read `height_map`.
    files.push_back({"mappi.raw", std::move(height_map)});
    files.push_back({"taivas.pcx", pcx_bytes(make_sky_picture())});
    files.push_back({"path.vxl", std::move(path)});
    files.push_back({"cregre.pcx", pcx_bytes(make_credits_picture(font))});
    return files;
}

bool write_into(const std::filesystem::path& folder, const DataFile& file)
{
    const std::filesystem::path final_path = folder / file.name;
    // The temporary file sits in the same folder as the final one, because a rename cannot cross
    // file systems.
    const std::filesystem::path temporary = folder / (std::string(file.name) + ".part");
    // Receives errors from the clean-up only, so a failed removal neither throws nor hides the
    // failure already reported.
    std::error_code ignored;
    if (!write_file(temporary.string(), file.bytes)) {
        // errno is read before the remove below, which could overwrite it.
        report("cannot write " + temporary.string() + ": " + std::strerror(errno));
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    std::error_code error;
    // This replaces an existing file of the final name, and reports failure through `error`
    // instead of throwing.
    std::filesystem::rename(temporary, final_path, error);
    if (error) {
        report("cannot replace " + final_path.string() + ": " + error.message());
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Help counts only as the sole argument: "--help x" has argc 3 and ends as the "one output
    // folder only" error.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Stays empty when the arguments are good. The argc tests come first, so argv[1] is read only
    // when it exists.
    std::string problem;
    if (argc < 2) {
        problem = "no output folder given";
    } else if (argc > 2) {
        problem = "give one output folder only";
    } else if (argv[1][0] == '\0') {
        problem = "the output folder's name is empty";
    } else if (argv[1][0] == '-') {
        // A folder whose name begins with a dash can still be given with a path in front: "-out"
        // is refused, "./-out" is accepted.
        problem = std::string("unknown option ") + argv[1];
    }
    if (!problem.empty()) {
        report(problem);
        std::fputs("Usage: textdemo-content OUTDIR (textdemo-content --help tells more)\n", stderr);
        return 1;
    }
    const std::filesystem::path folder = argv[1];

    // The folder first: a name that cannot be a folder fails at once, before the generation.
    std::error_code error;
    // The return value is no test of success, since it is false for a folder that already exists;
    // only `error` tells.
    std::filesystem::create_directories(folder, error);
    // is_directory runs only if the creation gave no error, and sets `error` afresh, so the
    // message below reflects whichever call failed.
    if (error || !std::filesystem::is_directory(folder, error)) {
        report("cannot create the folder " + folder.string() + ": " +
               (error ? error.message() : std::string("a file of that name is in the way")));
        return 1;
    }
    std::vector<DataFile> files;
    try {
        // This catches, for example, the std::logic_error that parse_melody throws for a melody
        // that is not 64 rows long.
        files = make_data_files();
    } catch (const std::exception& failure) {
        report(failure.what());
        return 1;
    }
    // The first failure ends the run but undoes nothing: if the third file fails, ppp.s3m and
    // pitka.pcx are already replaced and the remaining names keep their old contents.
    for (const DataFile& file : files) {
        if (!write_into(folder, file)) {
            return 1;
        }
    }
    return 0;
}
