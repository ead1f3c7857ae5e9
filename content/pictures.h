#pragma once
// content/pictures.h: the demo's six pictures, drawn by code with text rasterised from a packaged
// font. Each is what one part reads: palette indices for the intro, text attributes for the wobble
// and its overlay, brightness for the tunnel, heat for the fire, and only a palette for the
// landscape's sky.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;        // row-major, width x height
    std::array<std::uint8_t, 768> palette{}; // red, green, blue 0..255 per index
};

// The functions that take a font file load it with FreeType; when it cannot be loaded, or a text
// does not fit its place, they throw std::runtime_error saying so.

// pitka.pcx, 80x150: three 80x50 pages of the opening titles, in colours that a text cell can show
// exactly (a background, a foreground and a shade of a quarter, a half or three quarters).
Picture make_intro_titles(const std::string& font_file);
// kuva.pcx, 320x200: a sunset over the sea in the 16 text colours, pixel = attribute below 16.
Picture make_sunset_picture();
// text.pcx, 320x200: the title over the wobble in its top-left 80x50; 0 is transparent.
Picture make_title_overlay(const std::string& font_file);
// varit1.pcx, 256x256: riveted panels and lights, brightness in the top four bits, tileable.
Picture make_tunnel_texture();
// taivas.pcx, 320x200: a sky from deep blue to the haze on the horizon.
Picture make_sky_picture();
// cregre.pcx, 320x200: 16 tiles of 80x50 with the credits, tile t at (80 (t mod 4), 50 (t / 4)).
Picture make_credits_picture(const std::string& font_file);
