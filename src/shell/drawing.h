// How WebKit draws the page, chosen once before GTK starts.
#pragma once

namespace gd::shell {

// Gpu: WebKit's default, composited on the graphics card. Cpu: WebKit's own drawing on the
// processor, for a machine without a graphics card, where the default would run on Mesa's
// software GL: slower, and about 100 MB more in the web process.
enum class Drawing { Gpu, Cpu };

// Cpu when the machine has no DRM render node. For Cpu it also turns off WebKit's DMA-BUF
// renderer, which has nothing to share buffers with then; a value the user set is kept.
// Sets environment variables: call it while the process has one thread.
Drawing choose_drawing();

}  // namespace gd::shell
