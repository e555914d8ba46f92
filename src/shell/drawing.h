// How WebKit draws the page, chosen once before GTK starts.
#pragma once

namespace gd::shell {

// On a machine without a graphics card (no DRM render node), WebKit's composited drawing
// would run on Mesa's software GL: slower than WebKit drawing on the processor, and about
// 100 MB more in the web process. There the page is drawn on the processor. Chosen through
// WebKit's environment, which programs started from here inherit; a value the user set is
// kept. Call it while the process has one thread.
void choose_drawing();

}  // namespace gd::shell
