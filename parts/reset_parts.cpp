// parts/reset_parts.cpp: the parts' program-wide state back to before their first run, for a
// run that starts again in the process. Each part sets most of its state at its start; what it
// keeps between runs (the landscape's path table, the tunnel's clock) is cleared here.

#include "parts/landscape.h"
#include "parts/parts.h"
#include "parts/tunnel.h"
#include "parts/wobble.h"

void reset_parts()
{
    reset_wobble();
    reset_tunnel();
    reset_landscape();
}
