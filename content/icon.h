#pragma once
// content/icon.h: the program's icon, drawn from the title picture: the sunrise over the sea of its
// last page.

#include <cstdint>
#include <vector>

#include "content/pictures.h"

// `size` x `size` RGBA pixels (row-major) of the sun rising over the sea in `titles` (the picture
// make_intro_titles makes), with rounded, smoothed corners. Throws std::invalid_argument for a
// size below 16 or a picture that is not the titles' 80x150.
std::vector<std::uint8_t> make_icon(const Picture& titles, int size);
