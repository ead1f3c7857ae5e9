#pragma once
// frontends/web/web_audio_output.h: the browser's audio output (machine/audio_output.h for the
// page): the page pulls through web_audio_render for Web Audio; without it, the silent pace
// renders at the page's clock.

// The page's clock, from the frontend: renders and drops the frames due by `seconds` when the
// music plays silently.
void web_audio_pace(double seconds);
