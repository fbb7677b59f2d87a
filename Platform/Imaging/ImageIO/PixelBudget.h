// The memory that decoding images may take, for one image and for the whole
// process. Files come from any web page, and the two web endpoints may
// decode at the same time: a decoder reserves what it will use (the decoded
// pixels and its own working memory) before it allocates, and a request
// that breaks the budget is refused, not attempted.
//
// One image may use at most kImageBudgetBytes: 1.5 times the largest RGB
// page the decoding limits allow (2^28 pixels x 3 bytes), 1152 MiB. The
// whole process holds at most the same amount at once; a decoder that finds
// it taken waits up to kWaitSeconds for other decodes to release theirs,
// then gives up. Pixels a decoder returns keep their part reserved for as
// long as the bitmap lives.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform
{
class PixelBudget
{
public:
    static constexpr std::uint64_t kImageBudgetBytes = (std::uint64_t(3) << 28) * 3 / 2;
    static constexpr unsigned kWaitSeconds = 20;

    /// A part of a budget, given back when it goes.
    class Reservation
    {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        std::uint64_t bytes() const { return m_Bytes; }
        /// Moves `bytes` of this reservation into a new one (at most all of it).
        Reservation split(std::uint64_t bytes);
        void release();

    private:
        friend class PixelBudget;
        Reservation(PixelBudget* budget, std::uint64_t bytes) : m_Budget(budget), m_Bytes(bytes) {}
        PixelBudget* m_Budget = nullptr;
        std::uint64_t m_Bytes = 0;
    };

    PixelBudget(std::uint64_t capacityBytes, std::uint64_t imageLimitBytes, unsigned waitSeconds);

    /// The budget of this process.
    static PixelBudget& process();

    /// Reserves `bytes` for decoding `what`. Throws ImageIOError (TooLarge)
    /// at once when one image may not use that much, and after waiting up to
    /// the wait limit when other decodes hold too much of the budget.
    Reservation reserve(std::uint64_t bytes, const std::string& what);

    std::uint64_t inUse() const;
    /// The most that was reserved at once since the last resetPeak.
    std::uint64_t peak() const;
    void resetPeak();
    std::uint64_t imageLimit() const { return m_ImageLimit; }

private:
    void give(std::uint64_t bytes);

    const std::uint64_t m_Capacity;
    const std::uint64_t m_ImageLimit;
    const unsigned m_WaitSeconds;
    mutable std::mutex m_Lock;
    std::condition_variable m_Released;
    std::uint64_t m_InUse = 0;
    std::uint64_t m_Peak = 0;
};

/// A pixel buffer of `bytes` whose reservation lives as long as the buffer.
std::shared_ptr<PixelBuffer> makeReservedPixels(std::size_t bytes, PixelBudget::Reservation reservation);
} // namespace platform
