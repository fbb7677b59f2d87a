#include "WsxImaging/VexKelvara/ImageRuns.h"

#include "WsxImaging/VexKelvara/RunLists.h"

#include <stdexcept>

namespace wsximaging
{
std::uint16_t** RunsData::getRuns()
{
    if (!m_Made16)
    {
        // One block for all lists: a list of n positions takes n + 2 values.
        std::size_t total = 0;
        for (const std::vector<std::uint32_t>& list : m_Runs32)
            total += list.size() >= 2 ? list.size() - 1 : 0;
        m_Runs16.resize(total);
        m_Pointers16.reserve(m_Runs32.size());
        std::uint16_t* out = m_Runs16.data();
        for (const std::vector<std::uint32_t>& list : m_Runs32)
        {
            m_Pointers16.push_back(list.size() >= 2 ? out : nullptr);
            if (list.size() < 2)
                continue;
            *out++ = static_cast<std::uint16_t>(list[0] / 2 - 2);
            for (std::size_t i = 2; i < list.size(); ++i)
                *out++ = list[i] == kRunListEnd32 ? kRunListEnd16 : static_cast<std::uint16_t>(list[i]);
        }
        m_Made16 = true;
    }
    return m_Pointers16.data();
}

std::uint32_t** RunsData::getRuns32()
{
    if (!m_Made32)
    {
        for (std::vector<std::uint32_t>& list : m_Runs32)
            m_Pointers32.push_back(list.data());
        m_Made32 = true;
    }
    return m_Pointers32.data();
}

ImageRuns::ImageRuns(int width, int height, int xResolution, int yResolution,
                     const std::vector<std::vector<std::uint32_t>>& rowRuns,
                     const std::vector<std::vector<std::uint32_t>>& columnRuns)
    : ImageRuns(width, height, xResolution, yResolution, std::vector<std::vector<std::uint32_t>>(rowRuns),
                std::vector<std::vector<std::uint32_t>>(columnRuns))
{
}

ImageRuns::ImageRuns(int width, int height, int xResolution, int yResolution,
                     std::vector<std::vector<std::uint32_t>>&& rowRuns,
                     std::vector<std::vector<std::uint32_t>>&& columnRuns)
    : m_Rows(std::move(rowRuns)), m_Columns(std::move(columnRuns)), m_Width(width), m_Height(height),
      m_XResolution(xResolution), m_YResolution(yResolution)
{
    if (width < 0 || height < 0 || width > 32767 || height > 32767)
        throw std::invalid_argument("Run lists take pages of at most 32767 pixels a side");
}

std::uint16_t** ImageRuns::getRuns(int orientation)
{
    return orientation == VEX_RUNS_ROWS ? m_Rows.getRuns() : m_Columns.getRuns();
}

std::uint32_t** ImageRuns::getRuns32(int orientation)
{
    return orientation == VEX_RUNS_ROWS ? m_Rows.getRuns32() : m_Columns.getRuns32();
}

std::uint16_t** GetRuns(void* imageRuns, int, VEX_RUNS_ORIENT orientation)
{
    return imageRuns ? static_cast<ImageRuns*>(imageRuns)->getRuns(orientation) : nullptr;
}

std::uint32_t** GetRuns32(void* imageRuns, int, VEX_RUNS_ORIENT orientation)
{
    return imageRuns ? static_cast<ImageRuns*>(imageRuns)->getRuns32(orientation) : nullptr;
}
} // namespace wsximaging
