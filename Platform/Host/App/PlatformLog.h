// The desktop's own log for messages that do not go through the tracer: one
// line on standard error (which the session journal keeps for autostarted programs).
#pragma once

#include <string>

namespace platform
{
void platformLog(const std::string& text);
}
