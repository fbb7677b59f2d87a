/*
 *  ImageRuns.h
 *
 *  A bitonal page as run lists of its rows and of its columns, with its size
 *  and resolutions: what the page-quality analysis works on.
 *
 *      RunsData     the lists of one direction: 32-bit as built, 16-bit made
 *                   on first request, and arrays of pointers to each list
 *      ImageRuns    row and column RunsData, width, height, resolutions
 *      GetRuns(), GetRuns32()   the pointer arrays for the analysis routines
 *
 *  A 16-bit list is made from a 32-bit one: [0] = 2 x (n + 1), then the n
 *  positions, then 0xFFFF (element 1 of the 32-bit list is dropped).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wsximaging
{
enum VEX_RUNS_ORIENT
{
    VEX_RUNS_ROWS = 0,
    VEX_RUNS_COLUMNS = 1
};

class RunsData
{
public:
    RunsData() = default;
    explicit RunsData(std::vector<std::vector<std::uint32_t>> runs) : m_Runs32(std::move(runs)) {}
    // Copies would point into the original's lists.
    RunsData(const RunsData&) = delete;
    RunsData& operator=(const RunsData&) = delete;
    RunsData(RunsData&&) = default;
    RunsData& operator=(RunsData&&) = default;

    /// Pointers to the 16-bit lists, one per row (or column); made on the
    /// first call and valid as long as this object lives.
    std::uint16_t** getRuns();
    /// Pointers to the 32-bit lists.
    std::uint32_t** getRuns32();
    std::size_t size() const { return m_Runs32.size(); }

private:
    std::vector<std::vector<std::uint32_t>> m_Runs32;
    std::vector<std::uint16_t> m_Runs16; // all 16-bit lists, one after another
    std::vector<std::uint16_t*> m_Pointers16;
    std::vector<std::uint32_t*> m_Pointers32;
    bool m_Made16 = false;
    bool m_Made32 = false;
};

class ImageRuns
{
public:
    /// Copies the two list sets. Throws std::invalid_argument for a side
    /// above 32767 pixels, whose positions the 16-bit lists cannot hold.
    ImageRuns(int width, int height, int xResolution, int yResolution,
              const std::vector<std::vector<std::uint32_t>>& rowRuns,
              const std::vector<std::vector<std::uint32_t>>& columnRuns);
    /// The same, taking the lists over instead of copying them.
    ImageRuns(int width, int height, int xResolution, int yResolution,
              std::vector<std::vector<std::uint32_t>>&& rowRuns, std::vector<std::vector<std::uint32_t>>&& columnRuns);

    /// 16-bit lists of the rows (0) or columns (any other value).
    std::uint16_t** getRuns(int orientation);
    std::uint32_t** getRuns32(int orientation);

    int getWidth() const { return m_Width; }
    int getHeight() const { return m_Height; }
    int getXResolution() const { return m_XResolution; }
    int getYResolution() const { return m_YResolution; }
    std::size_t getRowCount() const { return m_Rows.size(); }
    std::size_t getColumnCount() const { return m_Columns.size(); }

private:
    RunsData m_Rows;
    RunsData m_Columns;
    int m_Width;
    int m_Height;
    int m_XResolution;
    int m_YResolution;
};

/// The 16-bit (GetRuns) or 32-bit (GetRuns32) lists of an ImageRuns given as
/// an untyped pointer; null for a null pointer. The integer is not used.
std::uint16_t** GetRuns(void* imageRuns, int unused, VEX_RUNS_ORIENT orientation);
std::uint32_t** GetRuns32(void* imageRuns, int unused, VEX_RUNS_ORIENT orientation);
} // namespace wsximaging
