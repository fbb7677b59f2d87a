#include "WsxService/Session/LiveSessions.h"

#include "InternalCommon/Tracer.h"

#include <boost/filesystem.hpp>

#include <mutex>
#include <set>

namespace
{
std::mutex g_lock;
std::set<std::string>& liveIds()
{
    static std::set<std::string> ids;
    return ids;
}
} // namespace

bool LiveSessions::looksLikeSessionId(const std::string& name)
{
    if (name.size() != 32)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

void LiveSessions::registerAndClean(const std::string& dataFolder, const std::string& sessionId)
{
    namespace fs = boost::filesystem;
    std::lock_guard<std::mutex> lock(g_lock);
    boost::system::error_code ec;
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        boost::system::error_code statusError;
        if (!fs::is_directory(it->symlink_status(statusError)) || !looksLikeSessionId(name) || liveIds().count(name))
            continue;
        boost::system::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError)
            Tracer::getInstance().traceEvent(Tracer::error, "Unable to remove folder " + it->path().string() + ": " +
                                                                removeError.message());
    }
    if (ec)
        Tracer::getInstance().traceEvent(Tracer::error, "Unable to list " + dataFolder + ": " + ec.message());
    liveIds().insert(sessionId);
}

void LiveSessions::unregister(const std::string& sessionId)
{
    std::lock_guard<std::mutex> lock(g_lock);
    liveIds().erase(sessionId);
}
