// The sessions alive in this process (one per web endpoint at most), so that
// building a session removes only the working folders that earlier runs or
// ended sessions left behind, never the folder of the other endpoint's session.
#pragma once

#include <string>

class LiveSessions
{
public:
    // Removes every folder in `dataFolder` named like a session identifier
    // that belongs to no live session, then records `sessionId` as live.
    // Plain files and other folders stay. Failures are logged, not thrown.
    static void registerAndClean(const std::string& dataFolder, const std::string& sessionId);
    static void unregister(const std::string& sessionId);

    // 32 lower-case hexadecimal digits.
    static bool looksLikeSessionId(const std::string& name);
};
