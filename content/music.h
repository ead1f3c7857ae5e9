#pragma once
// content/music.h: the demo's music, ppp.s3m, composed and synthesised in code: the same bytes on
// every machine.

#include <cstdint>
#include <vector>

// The whole module file. Orders 0..20 are 64 full rows each at speed 6, tempo 112 (3 minutes);
// orders 21..23 are the outro, which jumps back to order 21 while the demo waits for a key.
std::vector<std::uint8_t> compose_music();
