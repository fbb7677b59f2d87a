/*
 *  DataSource.h
 *
 *  A byte buffer read as the padded message stream of SHA-256, and its
 *  digest.
 *
 *      DataSource()    over borrowed bytes and a length
 *      blockCount()    64-byte blocks of the padded stream
 *      readByte()      next byte of the padded stream
 *      readDword()     next four bytes, big-endian
 *      sha256()        the digest as eight 32-bit words H0..H7
 *
 *  The source does not own the bytes; they must outlive it.
 */
#pragma once

#include "Imvora/Array.h"
#include "WsxImaging/ImagingApi.h"

#include <cstdint>

namespace imvora
{
class WSX_IMAGING_API DataSource
{
public:
    /// Reads `length` bytes from the start of `bytes`; a length beyond the
    /// view's count is clipped to it.
    DataSource(const subarray<std::uint8_t>& bytes, std::uint32_t length);

    std::uint32_t length() const { return m_Length; }
    std::uint64_t paddedLength() const { return m_PaddedLength; }
    std::uint64_t blockCount() const { return m_PaddedLength / 64; }
    std::int64_t position() const { return m_Position; }

    /// The byte of the padded stream at the position, which then advances;
    /// 0 without advancing at or beyond the padded length.
    std::uint8_t readByte();
    /// Four readByte() results as a big-endian word.
    std::uint32_t readDword();
    /// The SHA-256 digest of the message: H0..H7. Starts again from position 0
    /// on every call.
    array<std::uint32_t> sha256();

private:
    const std::uint8_t* m_Bytes;
    std::uint32_t m_Length;
    std::int64_t m_Position = 0;
    std::uint64_t m_PaddedLength;
};
} // namespace imvora
