// Delivery of the capture layer's reports on the main loop.
#pragma once

#include <functional>

namespace platform
{
/// Queues `report` to run on the main loop (the GLib default context that
/// platform::MainLoop runs), after every report queued before it. Unlike a
/// direct invoke it never runs `report` on the calling thread, not even while
/// the loop is idle, so reports keep their order and their thread. Exceptions
/// thrown by `report` are logged and dropped.
void deliverOnMain(std::function<void()> report);
} // namespace platform
