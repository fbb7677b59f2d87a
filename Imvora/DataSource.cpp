/*
 *  DataSource.cpp
 *
 *  SHA-256 (FIPS 180-4) over a byte buffer read as its padded stream.
 *
 *      DataSource()   padded length: the message, 0x80, zeros up to 56 mod 64,
 *                     then the 64-bit big-endian bit length
 *      readByte(), readDword()
 *      sha256()
 */
#include "Imvora/DataSource.h"

#include <algorithm>

namespace imvora
{
namespace
{
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}
} // namespace

/*!
 *  DataSource()
 *
 *      bytes    the message; not owned
 *      length   message length in bytes, clipped to the view's count
 *
 *  Notes:
 *      (1) With r = length mod 64, the padded length is
 *          length + (56 - r) + 8 for r <= 55, else length + (120 - r) + 8.
 */
DataSource::DataSource(const subarray<std::uint8_t>& bytes, std::uint32_t length)
    : m_Bytes(bytes.data()),
      m_Length(std::min<std::uint32_t>(length, static_cast<std::uint32_t>(std::max(bytes.count(), 0))))
{
    const std::uint64_t r = m_Length % 64;
    m_PaddedLength = m_Length + (r <= 55 ? 56 - r : 120 - r) + 8;
}

/*!
 *  readByte()
 *
 *  Notes:
 *      (1) The last eight bytes of the stream are the message length in bits
 *          as a 64-bit big-endian number, the upper half included, so that
 *          messages of 512 MB and more get the standard digest too.
 */
std::uint8_t DataSource::readByte()
{
    const std::uint64_t at = static_cast<std::uint64_t>(m_Position);
    if (at >= m_PaddedLength)
        return 0;
    ++m_Position;
    if (at < m_Length)
        return m_Bytes[at];
    if (at == m_Length)
        return 0x80;
    const std::uint64_t lengthField = m_PaddedLength - 8;
    if (at < lengthField)
        return 0;
    const std::uint64_t bits = static_cast<std::uint64_t>(m_Length) * 8;
    const int shift = static_cast<int>(8 * (7 - (at - lengthField)));
    return static_cast<std::uint8_t>(bits >> shift);
}

std::uint32_t DataSource::readDword()
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word = (word << 8) | readByte();
    return word;
}

/*!
 *  sha256()
 *
 *  Notes:
 *      (1) Message bytes are read straight from the buffer; only the last one
 *          or two blocks go through readByte() for the padding.
 */
array<std::uint32_t> DataSource::sha256()
{
    m_Position = 0;
    std::uint32_t hash[8];
    std::copy(kInitialHash, kInitialHash + 8, hash);
    const std::uint64_t blocks = blockCount();
    std::uint32_t w[64];
    for (std::uint64_t block = 0; block < blocks; ++block)
    {
        const std::uint64_t start = block * 64;
        if (start + 64 <= m_Length)
        {
            const std::uint8_t* p = m_Bytes + start;
            for (int t = 0; t < 16; ++t, p += 4)
                w[t] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
            m_Position = static_cast<std::int64_t>(start + 64);
        }
        else
        {
            for (int t = 0; t < 16; ++t)
                w[t] = readDword();
        }
        for (int t = 16; t < 64; ++t)
        {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
        std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
        for (int t = 0; t < 64; ++t)
        {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[t] + w[t];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
        hash[5] += f;
        hash[6] += g;
        hash[7] += h;
    }
    array<std::uint32_t> digest;
    for (std::uint32_t v : hash)
        digest.add(v);
    return digest;
}
} // namespace imvora
