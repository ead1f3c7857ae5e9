// main/sound_failure.cpp: the end of the program on a failure of the sound system. A service the
// parts share with the sequence (the music poll fails here too), so it stays below both.

#include "main/sound_failure.h"

#include <cstdio>

#include "display/text_screen.h"
#include "main/machine_services.h"
#include "sound/sound.h"

void fatal_sound_error()
{
    set_text_mode(3);
    std::printf("MIDAS error: %s\n", sound_error_message(sound_last_error()));
    sound_close();
    machine_exit(255);
}
