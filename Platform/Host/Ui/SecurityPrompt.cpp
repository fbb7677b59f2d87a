#include "Platform/Host/Ui/SecurityPrompt.h"

#include "InternalCommon/Tracer.h"

namespace platform
{
namespace ui
{
PromptAnswer showSecurityPrompt(const SecurityPromptRequest& request)
{
    Tracer::getInstance().traceEvent(
        Tracer::warning, "Scanner access asked by " + (request.origin.empty() ? std::string("a page without origin")
                                                                               : request.origin) +
                             ": no prompt can be shown, access is denied");
    return PromptAnswer::NotAnswered;
}
} // namespace ui
} // namespace platform
