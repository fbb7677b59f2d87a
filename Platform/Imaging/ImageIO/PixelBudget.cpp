#include "Platform/Imaging/ImageIO/PixelBudget.h"

#include "Platform/Imaging/ImageIO/ImageIOError.h"

#include <chrono>
#include <utility>

namespace platform
{
namespace
{
std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}
} // namespace

PixelBudget::Reservation::Reservation(Reservation&& other) noexcept
    : m_Budget(std::exchange(other.m_Budget, nullptr)), m_Bytes(std::exchange(other.m_Bytes, 0))
{
}

PixelBudget::Reservation& PixelBudget::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_Budget = std::exchange(other.m_Budget, nullptr);
        m_Bytes = std::exchange(other.m_Bytes, 0);
    }
    return *this;
}

PixelBudget::Reservation::~Reservation()
{
    release();
}

PixelBudget::Reservation PixelBudget::Reservation::split(std::uint64_t bytes)
{
    const std::uint64_t moved = std::min(bytes, m_Bytes);
    m_Bytes -= moved;
    return Reservation(m_Budget, moved);
}

void PixelBudget::Reservation::release()
{
    if (m_Budget && m_Bytes > 0)
        m_Budget->give(m_Bytes);
    m_Budget = nullptr;
    m_Bytes = 0;
}

PixelBudget::PixelBudget(std::uint64_t capacityBytes, std::uint64_t imageLimitBytes, unsigned waitSeconds)
    : m_Capacity(capacityBytes), m_ImageLimit(std::min(imageLimitBytes, capacityBytes)), m_WaitSeconds(waitSeconds)
{
}

PixelBudget& PixelBudget::process()
{
    static PixelBudget budget(kImageBudgetBytes, kImageBudgetBytes, kWaitSeconds);
    return budget;
}

PixelBudget::Reservation PixelBudget::reserve(std::uint64_t bytes, const std::string& what)
{
    if (bytes > m_ImageLimit)
        throw ImageIOError(ImageIOError::Kind::TooLarge, what + " would need " + megabytes(bytes) +
                                                             " to decode, beyond the budget of " +
                                                             megabytes(m_ImageLimit) + " for one image");
    std::unique_lock<std::mutex> lock(m_Lock);
    const bool fits =
        m_Released.wait_for(lock, std::chrono::seconds(m_WaitSeconds), [&] { return m_InUse + bytes <= m_Capacity; });
    if (!fits)
        throw ImageIOError(ImageIOError::Kind::TooLarge, what + " would need " + megabytes(bytes) +
                                                             " to decode, and other images hold " + megabytes(m_InUse) +
                                                             " of the " + megabytes(m_Capacity) +
                                                             " this program decodes with; try again later");
    m_InUse += bytes;
    m_Peak = std::max(m_Peak, m_InUse);
    return Reservation(this, bytes);
}

void PixelBudget::give(std::uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_InUse -= std::min(bytes, m_InUse);
    }
    m_Released.notify_all();
}

std::uint64_t PixelBudget::inUse() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_InUse;
}

std::uint64_t PixelBudget::peak() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Peak;
}

void PixelBudget::resetPeak()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Peak = m_InUse;
}

std::shared_ptr<PixelBuffer> makeReservedPixels(std::size_t bytes, PixelBudget::Reservation reservation)
{
    // The buffer and its reservation in one block: both go with the last reference.
    struct Reserved
    {
        PixelBudget::Reservation reservation;
        PixelBuffer pixels;
    };
    auto block = std::make_shared<Reserved>();
    block->pixels.resize(bytes);
    block->reservation = std::move(reservation);
    return std::shared_ptr<PixelBuffer>(block, &block->pixels);
}
} // namespace platform
