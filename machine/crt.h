#pragma once
// machine/crt.h: the CRT look: the picture as the monitor it was drawn for showed it, with dark
// gaps between the adapter's 400 lines, an aperture grille of red, green and blue stripes, and a
// soft glow around bright dots. The 400 lines are scaled by a whole number where the output has
// room, so every line gets the same gap; the page's WebGL shader (frontends/web/page/crt.js) draws
// the same. Drawn from the cells that changed, so a window pays for the look only where the picture
// moves.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/picture.h"
#include "machine/vga.h"

// ---- which look ----

// Whether pixel frontends show the CRT look: set from --crt and the saved setup choice before the
// frontend starts, then by the setup screens (main flow) and F8 (a frontend's thread); every
// pixel frontend reads it at each picture.
void crt_look_set(bool on);
bool crt_look();

// ---- the look's figures ----

// Each channel of a dot is scaled by the grille: 256/256 on its own stripe, crt_mask_other/256
// on the two others (output column modulo 3: red, green, blue).
inline constexpr int crt_mask_other = 200;
// The last output line of each picture line, where the beam does not reach, at
// crt_gap_weight/256 (only when a picture line has two output lines or more).
inline constexpr int crt_gap_weight = 128;
// Glow: what each channel has above crt_glow_threshold, averaged over blocks a cell wide and
// crt_glow_block_lines lines high (80 by 100 of them) and spread between the blocks' centres
// bilinearly (the edge blocks' own value out to the picture's edge), taken once for each pair of
// dots on a pair of lines, at its middle; where that field has more than the dot itself, the
// excess is added at crt_glow_strength/256, so light spreads half a block (4 or 5 dots, 2 lines)
// into darker dots around and an even area stays as it is.
inline constexpr int crt_glow_threshold = 128;
inline constexpr int crt_glow_strength = 128;
inline constexpr int crt_glow_block_lines = 4;
inline constexpr int crt_glow_block_rows = scanout_height / crt_glow_block_lines;
// How far a block's change reaches: the dots and lines short of its neighbours' centres (a pair
// of dots takes the field between them, so a dot more across).
inline constexpr int crt_glow_reach_dots = 5;
inline constexpr int crt_glow_reach_lines = crt_glow_block_lines / 2;

// The whole-number scale of the 400 lines in an output of `width` x `height`: the largest k with
// 400k lines and their 4:3 width (1600k / 3 dots) inside it; 0 when not even 400 lines fit.
int crt_line_scale(int width, int height);
// Where the picture sits: 400k lines by 4:3 of that, centred, black bars around; the 4:3
// letterbox when k is 0.
PictureArea crt_area(int width, int height);
// The look's mean brightness against the sharp picture's, for colours the glow does not reach:
// the grille's mean times the lines' for a picture line `line_scale` output lines high.
double crt_mean_gain(int line_scale);

// ---- drawing ----

// An output of the CRT look and what it keeps between pictures: the scan-out's registers, the
// glow's blocks, and the output's tables.
struct CrtScreen {
    int cell_dots = 9;
    int width = 0; // the output's, bars included
    int height = 0;
    PictureArea area;
    int line_scale = 0;
    std::vector<std::uint8_t> dots; // the shown picture's colour registers, scanout_width x 400
    std::array<std::uint32_t, 256> register_rgb{};    // their colours, 0x00RRGGBB
    // Their bright lanes: what each channel has above the glow's threshold, in 16-bit lanes of a
    // word (red, green, blue), so one addition serves all three; and the same times the glow's
    // strength in the field's scale below.
    std::array<std::uint64_t, 256> register_bright{};
    std::array<std::uint64_t, 256> register_glow_own{};
    // Their colours with the grille's other stripes above (where the glow adds nothing).
    std::array<std::uint64_t, 256> register_grille{};
    // False until the first picture is drawn, and again after a whole drawing's fill: every cell
    // given is then drawn, whether its dots look the same as before or not.
    bool holds_picture = false;
    // Per block of the glow (80 by crt_glow_block_rows): the mean of what its dots have above the
    // threshold, times the glow's strength, in 16ths of a level, in the three lanes.
    std::vector<std::uint64_t> block_glow;
    // The dots between one block's centre and the next share the two blocks' values: per block
    // column, the first dot of its stretch (its centre's, the picture's edge for the first, and
    // the width after the last but one), and per picture dot the right block's weight in 16ths.
    std::vector<int> stretch_starts;
    std::vector<std::uint32_t> dot_right;
    std::vector<std::uint8_t> dot_stretch; // per picture dot: the stretch's left block column
    std::vector<int> column_dot;           // per output column of the area: its picture dot
    std::vector<std::uint32_t> column_own; // and the grille's stripe there, 0xFF in its channel
    std::vector<int> column_starts;        // per source dot: the first area column showing it
    std::vector<int> line_source;          // per output line of the area: its picture line
    std::vector<int> line_starts;          // per picture line (and 400): its first area line
    std::vector<std::uint8_t> line_gap;    // per output line of the area: a gap line
};
CrtScreen crt_screen(int cell_dots, int width, int height);

// A rectangle of the output, in its dots, that a drawing changed.
struct CrtRectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

// Takes `cells` of a new picture into the screen's dots, works out the glow around those whose
// dots look different from before, and draws every output dot they reach (the cells and the
// glow's reach) into `pixels` (the output's top-left dot, `pitch_bytes` a line, 0xFFRRGGBB dots),
// bars not included; the rest of `pixels` must hold the screen's last drawing. `drawn` gets the
// rectangles that hold what was written, one band of lines each.
void crt_draw(CrtScreen& screen, const VgaSnapshot& snapshot, bool blink_visible,
              const CellSet& cells, std::uint8_t* pixels, std::ptrdiff_t pitch_bytes,
              std::vector<CrtRectangle>& drawn);

// The whole output at once, bars and all (for the capture's frames).
void crt_draw_whole(CrtScreen& screen, const VgaSnapshot& snapshot, bool blink_visible,
                    std::uint32_t* pixels, std::ptrdiff_t stride);
