// The bars one scan line crosses: the edges found on the line's grey
// profile, alternately where a dark bar begins and where it ends, with
// sub-pixel positions. The row readers (2 of 5, MSI, Pharmacode, Patch
// Code) decode these widths; the height-modulated reader finds its bars
// with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wsximaging
{
namespace barcode
{
class BarRuns
{
public:
    BarRuns() = default;

    /*!
     *  fromProfile()
     *
     *      Input:  profile (grey values along the line, dark bars on a
     *                       light ground), length (values, at least 2)
     *              minStep (the least change between neighbours that makes
     *                       an edge, in grey levels)
     *      Return: the bars crossed
     *
     *  Notes:
     *      (1) An edge is a local extreme of the difference of neighbours
     *          (falling where a bar begins, rising where it ends) of at least
     *          a fifth of the line's steepest step and `minStep`; its place
     *          is refined by a parabola through the three differences.
     *      (2) Blur flattens a narrow space between two bars (or a narrow bar
     *          between two spaces) until its second edge misses that
     *          threshold; where two edges of one kind follow each other, the
     *          strongest opposite extreme between them of at least two fifths
     *          of the threshold is taken as the missing edge, and failing
     *          that the weaker of the two is dropped.
     *      (3) The edges begin with a falling and end with a rising one.
     */
    static BarRuns fromProfile(const float* profile, std::size_t length, float minStep);
    /// fromProfile() of a row of grey bytes (the same bars), without a float copy.
    static BarRuns fromRow(const std::uint8_t* row, std::size_t length, float minStep);

    std::size_t barCount() const { return m_Edges.size() / 2; }
    float length() const { return m_Length; }
    float barStart(std::size_t k) const { return m_Edges[2 * k]; }
    float barEnd(std::size_t k) const { return m_Edges[2 * k + 1]; }
    float bar(std::size_t k) const { return barEnd(k) - barStart(k); }
    /// The light run before bar k (before the first: from the line's start).
    float spaceBefore(std::size_t k) const { return k == 0 ? barStart(0) : barStart(k) - barEnd(k - 1); }
    /// The light run after bar k (after the last: to the line's end).
    float spaceAfter(std::size_t k) const
    {
        return k + 1 == barCount() ? m_Length - barEnd(k) : barStart(k + 1) - barEnd(k);
    }
    /// The same line read from its other end.
    BarRuns reversed() const;

private:
    // The edges of the differences left by fromProfile() or fromRow()
    // (`wholeSteps`: fromRow() left them as 16-bit integers too).
    static BarRuns fromDifferences(std::size_t length, float steepest, float minStep, bool wholeSteps);

    std::vector<float> m_Edges;
    float m_Length = 0;
};
} // namespace barcode
} // namespace wsximaging
