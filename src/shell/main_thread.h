// Hands work to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace gd::shell {

// Queues fn on the default main context; runs it at once when called on the main thread
// while that context is free.
void run_on_main_thread(std::function<void()> fn);

}  // namespace gd::shell
