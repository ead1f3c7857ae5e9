#pragma once
// frontends/capture/video_picture.h: what one frame of a video, or one picture of a folder, is
// drawn from: the adapter's state copied at its refresh, so the encoding threads draw it later
// while the demo runs on.

#include "machine/vga.h"

struct VideoPicture {
    VgaSnapshot snapshot;
    bool blink_visible = true;
};
