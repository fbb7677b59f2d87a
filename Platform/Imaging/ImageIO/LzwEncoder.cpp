#include "Platform/Imaging/ImageIO/LzwEncoder.h"

#include <cstring>

namespace platform
{
namespace
{
constexpr unsigned kClear = 256;
constexpr unsigned kEndOfInformation = 257;
constexpr unsigned kFirstCode = 258;
constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxBits = 12;
// libtiff's encoder starts a new table when the next code would be 4094.
constexpr unsigned kFullAt = (1u << kMaxBits) - 2;

// Bits written most significant first into a growing byte vector.
class BitWriter
{
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_Out(out) {}
    void put(unsigned code, unsigned bits)
    {
        m_Buffer = (m_Buffer << bits) | code;
        m_Count += bits;
        while (m_Count >= 8)
        {
            m_Count -= 8;
            m_Out.push_back(static_cast<std::uint8_t>(m_Buffer >> m_Count));
        }
    }
    void flush()
    {
        if (m_Count > 0)
            m_Out.push_back(static_cast<std::uint8_t>(m_Buffer << (8 - m_Count)));
        m_Count = 0;
    }

private:
    std::vector<std::uint8_t>& m_Out;
    std::uint64_t m_Buffer = 0;
    unsigned m_Count = 0;
};
} // namespace

// The string table: (prefix code, next byte) -> code, in one 64-bit word a
// slot: the table's generation, the string (prefix << 8 | byte, 20 bits) and
// its code (12 bits), so one load finds both. A slot of an earlier
// generation reads as empty, so a new table costs nothing.
struct LzwEncoder::Table
{
    static constexpr unsigned kSlotBits = 13; // 8192 slots for at most 3836 strings
    static constexpr std::uint32_t kSlots = 1u << kSlotBits;

    std::uint64_t slots[kSlots];
    std::uint64_t generation = 0;

    Table() { std::memset(slots, 0, sizeof slots); }

    // Generation 0 is never used, so zeroed slots are empty.
    void startAnew() { ++generation; }
    static std::uint32_t slotOf(std::uint32_t string) { return (string * 2654435761u) >> (32 - kSlotBits); }
    std::uint64_t tagOf(std::uint32_t string) const { return (generation << 20) | string; }
};

// One strip being coded: its table, its bits and where it has got to.
class LzwEncoder::Run
{
public:
    Run(Table& table, const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out)
        : m_Table(table), m_Bits(out), m_Data(data), m_Length(length)
    {
        m_Table.startAnew();
        m_Bits.put(kClear, m_Width);
        if (length > 0)
            m_Prefix = data[0];
    }

    bool done() const { return m_Next_i >= m_Length; }

    // Takes the next byte.
    inline void step()
    {
        const std::uint32_t byte = m_Data[m_Next_i++];
        const std::uint32_t string = (m_Prefix << 8) | byte;
        const std::uint64_t tag = m_Table.tagOf(string);
        std::uint32_t slot = Table::slotOf(string);
        for (;;)
        {
            const std::uint64_t held = m_Table.slots[slot];
            if ((held >> 12) == tag)
            {
                m_Prefix = static_cast<unsigned>(held & 0xFFF);
                return;
            }
            if ((held >> 32) != m_Table.generation)
                break;
            slot = (slot + 1) & (Table::kSlots - 1);
        }
        // A new string: the prefix goes out, the string gets the next code.
        m_Bits.put(m_Prefix, m_Width);
        m_Table.slots[slot] = (tag << 12) | m_NextCode;
        m_Prefix = byte;
        if (++m_NextCode == kFullAt)
        {
            m_Bits.put(kClear, m_Width);
            m_Table.startAnew();
            m_Width = kMinBits;
            m_NextCode = kFirstCode;
        }
        else if (m_NextCode > (1u << m_Width) - 1)
            ++m_Width;
    }

    void finish()
    {
        if (m_Length > 0)
        {
            // The last string, counted as a new code as libtiff counts it.
            m_Bits.put(m_Prefix, m_Width);
            if (++m_NextCode == kFullAt)
            {
                m_Bits.put(kClear, m_Width);
                m_Width = kMinBits;
            }
            else if (m_NextCode > (1u << m_Width) - 1)
                ++m_Width;
        }
        m_Bits.put(kEndOfInformation, m_Width);
        m_Bits.flush();
    }

private:
    Table& m_Table;
    BitWriter m_Bits;
    const std::uint8_t* m_Data;
    std::size_t m_Length;
    std::size_t m_Next_i = 1;
    unsigned m_Prefix = 0;
    unsigned m_Width = kMinBits;
    unsigned m_NextCode = kFirstCode;
};

LzwEncoder::LzwEncoder() : m_Tables{std::make_unique<Table>(), std::make_unique<Table>()} {}
LzwEncoder::~LzwEncoder() = default;

void LzwEncoder::encodeStrip(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out)
{
    Run run(*m_Tables[0], data, length, out);
    while (!run.done())
        run.step();
    run.finish();
}

void LzwEncoder::encodeStrips(const std::uint8_t* first, std::size_t firstLength, std::vector<std::uint8_t>& firstOut,
                              const std::uint8_t* second, std::size_t secondLength,
                              std::vector<std::uint8_t>& secondOut)
{
    // Each byte's look-up waits for the one before it; two strips side by
    // side keep the processor busy with one while the other waits.
    Run a(*m_Tables[0], first, firstLength, firstOut);
    Run b(*m_Tables[1], second, secondLength, secondOut);
    while (!a.done() && !b.done())
    {
        a.step();
        b.step();
    }
    while (!a.done())
        a.step();
    while (!b.done())
        b.step();
    a.finish();
    b.finish();
}

void horizontalDifferences(const std::uint8_t* row, std::size_t pixels, std::size_t samplesPerPixel, std::uint8_t* out)
{
    const std::size_t count = pixels * samplesPerPixel;
    for (std::size_t i = 0; i < samplesPerPixel && i < count; ++i)
        out[i] = row[i];
    for (std::size_t i = samplesPerPixel; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - samplesPerPixel]);
}
} // namespace platform
