/*
 *  Array.h
 *
 *  The growable array of the raw-image routines.
 *
 *      array<T>      owns its elements, grows by doubling (at least 20)
 *      subarray<T>   a borrowed view on elements owned elsewhere: never
 *                    grows, never frees, clips writes to what it has
 *
 *  Operations
 *      add()            append one element
 *      ensureSpace()    grow the allocation to at least n elements
 *      releaseData()    free the elements; the array becomes empty
 *      copyData()       copy n elements in at a position, growing as needed
 *      setData()        n copies of a value from a position on
 *      removeRange()    take n elements out at an index
 *      swap()           exchange elements with another array
 *
 *  Elements of plain types live in pixel memory (huge pages and reuse for
 *  large arrays, see Platform/Imaging/Graphics/PixelMemory.h); new elements
 *  are zero (value-initialised) either way.
 *
 *  An empty array points at a shared empty sentinel of its element type,
 *  never at null, so data() can always be handed on.  Sizes are 32-bit
 *  signed counts; a request beyond what such a count can hold throws
 *  std::length_error.
 */
#pragma once

#include "Platform/Imaging/Graphics/PixelMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace imvora
{
template <typename T>
class array
{
public:
    /// An empty array.
    array() = default;
    /// `n` value-initialised (zeroed) elements; a negative n counts as 0.
    explicit array(int n) { resizeFilled(n, T()); }
    /// `n` copies of `value`; a negative n counts as 0.
    array(int n, const T& value) { resizeFilled(n, value); }
    array(std::initializer_list<T> values)
    {
        ensureSpace(checkedCount(values.size()));
        for (const T& v : values)
            m_Data[m_Count++] = v;
    }
    array(const array& other) { assignFrom(other); }
    array& operator=(const array& other)
    {
        if (this != &other)
        {
            releaseData();
            m_Borrowed = false;
            assignFrom(other);
        }
        return *this;
    }
    ~array() { releaseData(); }

    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    int count() const { return m_Count; }
    int capacity() const { return m_Capacity; }
    bool isBorrowed() const { return m_Borrowed; }
    /// Sets the count of elements in use (0 .. capacity).
    void setCount(int n)
    {
        if (n < 0 || n > m_Capacity)
            throw std::out_of_range("array count beyond its capacity");
        m_Count = n;
    }

    T& operator[](int i) { return m_Data[i]; }
    const T& operator[](int i) const { return m_Data[i]; }
    T* begin() { return m_Data; }
    T* end() { return m_Data + m_Count; }
    const T* begin() const { return m_Data; }
    const T* end() const { return m_Data + m_Count; }

    /// Appends `element`; grows to twice the capacity, at least 20. Nothing
    /// happens on a borrowed array.
    void add(const T& element)
    {
        if (m_Borrowed)
            return;
        if (m_Count == m_Capacity)
        {
            const int limit = maxCount();
            const int grown = m_Capacity > limit / 2 ? limit : std::max(2 * m_Capacity, 20);
            if (grown <= m_Count)
                throw std::length_error("array too long");
            ensureSpace(grown);
        }
        m_Data[m_Count++] = element;
    }

    /// Grows the allocation to `n` elements when it is smaller (not for a
    /// borrowed array); the elements in use are kept, the new ones
    /// value-initialised.
    void ensureSpace(int n)
    {
        if (m_Borrowed || m_Capacity >= n)
            return;
        if (n > maxCount())
            throw std::length_error("array too long");
        T* grown = allocateElements(n);
        std::copy(m_Data, m_Data + m_Count, grown);
        freeElements();
        m_Data = grown;
        m_Capacity = n;
    }

    /// Frees the elements (unless borrowed) and points at the empty sentinel.
    /// Makes room for n elements without keeping the old ones or filling the
    /// new: for a caller that writes all n (count stays 0 until setCount).
    void allocateForOverwrite(int n)
    {
        if (m_Borrowed || m_Capacity >= n)
            return;
        if (n > maxCount())
            throw std::length_error("array too long");
        freeElements();
        m_Count = 0;
        if constexpr (kPlain)
            m_Data = static_cast<T*>(platform::allocatePixelMemory(static_cast<std::size_t>(n) * sizeof(T), false));
        else
            m_Data = new T[static_cast<std::size_t>(n)]();
        m_Capacity = n;
    }

    void releaseData()
    {
        if (!m_Borrowed)
            freeElements();
        m_Data = sentinel();
        m_Count = 0;
        m_Capacity = 0;
    }

    /// Copies `n` elements from source + sourceOffset to `position`. The
    /// array grows to position + n first; a borrowed one clips n instead.
    /// The count becomes at least position + n.
    void copyData(int position, const T* source, int sourceOffset, int n)
    {
        n = prepareWrite(position, n);
        if (n > 0)
            std::copy(source + sourceOffset, source + sourceOffset + n, m_Data + position);
    }

    /// `n` copies of `value` from `position` on, with the rules of copyData.
    void setData(int position, const T& value, int n)
    {
        n = prepareWrite(position, n);
        if (n > 0)
            std::fill(m_Data + position, m_Data + position + n, value);
    }

    /// Exchanges the elements and their ownership with `other`.
    void swap(array& other) noexcept
    {
        std::swap(m_Data, other.m_Data);
        std::swap(m_Count, other.m_Count);
        std::swap(m_Capacity, other.m_Capacity);
        std::swap(m_Borrowed, other.m_Borrowed);
    }

    /// Removes `n` elements at `index`; nothing when index < 0, the array is
    /// borrowed, or the range passes the count.
    void removeRange(int index, int n)
    {
        if (index < 0 || n < 0 || m_Borrowed || static_cast<long long>(index) + n > m_Count)
            return;
        std::copy(m_Data + index + n, m_Data + m_Count, m_Data + index);
        m_Count -= n;
    }

protected:
    /// A view on `n` elements at `data` that this array does not own.
    array(T* data, int n) : m_Data(data), m_Count(n), m_Capacity(n), m_Borrowed(true) {}

private:
    static constexpr int maxCount()
    {
        return static_cast<int>(std::min<std::size_t>(std::numeric_limits<int>::max(),
                                                      std::numeric_limits<std::size_t>::max() / sizeof(T)));
    }
    static int checkedCount(std::size_t n)
    {
        if (n > static_cast<std::size_t>(maxCount()))
            throw std::length_error("array too long");
        return static_cast<int>(n);
    }
    // One zero-length allocation per element type, never freed.
    static T* sentinel()
    {
        static T* const empty = static_cast<T*>(::operator new(sizeof(T)));
        return empty;
    }
    static constexpr bool kPlain = std::is_trivial<T>::value && alignof(T) <= alignof(std::max_align_t);
    // n value-initialised elements.
    static T* allocateElements(int n)
    {
        if constexpr (kPlain)
            return static_cast<T*>(platform::allocatePixelMemory(static_cast<std::size_t>(n) * sizeof(T), true));
        else
            return new T[static_cast<std::size_t>(n)]();
    }
    void freeElements()
    {
        if (m_Data != sentinel())
        {
            if constexpr (kPlain)
                platform::releasePixelMemory(m_Data, static_cast<std::size_t>(m_Capacity) * sizeof(T));
            else
                delete[] m_Data;
        }
        m_Data = sentinel();
    }
    void resizeFilled(int n, const T& value)
    {
        if (n <= 0)
            return;
        ensureSpace(n);
        std::fill(m_Data, m_Data + n, value);
        m_Count = n;
    }
    void assignFrom(const array& other)
    {
        if (other.m_Capacity > 0)
        {
            m_Data = allocateElements(other.m_Capacity);
            std::copy(other.m_Data, other.m_Data + other.m_Count, m_Data);
        }
        m_Count = other.m_Count;
        m_Capacity = other.m_Capacity;
    }
    int prepareWrite(int position, int n)
    {
        if (position < 0 || n <= 0)
            return 0;
        if (m_Borrowed)
        {
            n = std::min(n, m_Count - position);
            if (n <= 0)
                return 0;
        }
        else
        {
            const long long end = static_cast<long long>(position) + n;
            if (end > maxCount())
                throw std::length_error("array too long");
            ensureSpace(static_cast<int>(end));
        }
        m_Count = std::max(m_Count, position + n);
        return n;
    }

    T* m_Data = sentinel();
    int m_Count = 0;
    int m_Capacity = 0;
    bool m_Borrowed = false;
};

template <typename T>
class subarray : public array<T>
{
public:
    subarray(T* data, int n) : array<T>(data, n) {}
    /// A second view on the same elements.
    subarray(const subarray& other) : array<T>(const_cast<T*>(other.data()), other.count()) {}
    subarray& operator=(const subarray&) = delete;
};
} // namespace imvora
