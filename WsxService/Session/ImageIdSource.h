// Image identifiers of one session: "I_0", "I_1", ... Each session has its
// own counter, so the identifiers of the two endpoints' sessions never collide.
#pragma once

#include <atomic>
#include <memory>
#include <string>

class ImageIdSource
{
public:
    std::string next() { return "I_" + std::to_string(m_next.fetch_add(1)); }

private:
    std::atomic<int> m_next{0};
};
