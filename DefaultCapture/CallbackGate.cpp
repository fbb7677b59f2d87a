#include "DefaultCapture/CallbackGate.h"

#include "InternalCommon/Tracer.h"

namespace wsxscanning
{
void CallbackGate::run(const std::function<void()>& call)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Open)
            return;
        m_Running.insert(self);
    }
    struct Leave
    {
        CallbackGate& gate;
        std::thread::id id;
        ~Leave()
        {
            std::lock_guard<std::mutex> lock(gate.m_Lock);
            gate.m_Running.erase(gate.m_Running.find(id));
            gate.m_Idle.notify_all();
        }
    } leave{*this, self};
    call();
}

void CallbackGate::close(std::chrono::milliseconds limit)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Open = false;
    const bool idle = m_Idle.wait_for(lock, limit, [&] { return m_Running.size() == m_Running.count(self); });
    if (!idle)
        Tracer::getInstance().traceEvent(Tracer::warning, "Scanner: a callback is still running at close");
}
} // namespace wsxscanning
