#include "WsxImaging/BarcodeEngines/MaxiCodeCodewords.h"

#include "WsxImaging/BarcodeEngines/ReedSolomon.h"

#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
namespace
{
constexpr int kPrimaryData = 10;
constexpr int kPrimaryCheck = 10;
constexpr int kSecondaryCodewords = kCodewords - kPrimaryData - kPrimaryCheck;

const ReedSolomon& code()
{
    // x^6 + x + 1; the generator's roots are alpha^1, alpha^2, ...
    static const GaloisField field(0x43);
    static const ReedSolomon rs(field, 1);
    return rs;
}

// Mode 5 (enhanced error correction) has 68 secondary data codewords, the
// others 84.
int secondaryDataOf(int mode)
{
    return mode == 5 ? 68 : 84;
}

// The codewords at places `parity`, `parity` + 2, ... of the secondary message
// (data then check codewords, interleaved alike).
std::vector<int> half(const std::vector<int>& secondary, int parity)
{
    std::vector<int> out;
    for (std::size_t i = std::size_t(parity); i < secondary.size(); i += 2)
        out.push_back(secondary[i]);
    return out;
}
} // namespace

std::array<int, kCodewords> codewordsOf(const ModuleGrid& grid)
{
    std::array<int, kCodewords> codewords{};
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            const int bit = moduleBit(row, column);
            if (bit >= 0 && grid.dark(row, column))
                codewords[std::size_t(bit / 6)] |= 1 << (5 - bit % 6);
        }
    return codewords;
}

std::optional<Message> correctMessage(const std::array<int, kCodewords>& codewords)
{
    Message message;
    std::vector<int> primary(codewords.begin(), codewords.begin() + kPrimaryData + kPrimaryCheck);
    const int primaryErrors = code().correct(primary, kPrimaryCheck);
    if (primaryErrors < 0)
        return std::nullopt;
    message.mode = primary[0] & 0x0F;
    if (message.mode < 2 || message.mode > 6)
        return std::nullopt;
    message.corrected = primaryErrors;
    message.primary.assign(primary.begin(), primary.begin() + kPrimaryData);

    const std::vector<int> secondary(codewords.begin() + kPrimaryData + kPrimaryCheck, codewords.end());
    const int dataCount = secondaryDataOf(message.mode);
    const int halfCheck = (kSecondaryCodewords - dataCount) / 2;
    message.secondary.assign(std::size_t(dataCount), 0);
    for (int parity = 0; parity < 2; ++parity)
    {
        std::vector<int> part = half(secondary, parity);
        const int errors = code().correct(part, halfCheck);
        if (errors < 0)
            return std::nullopt;
        message.corrected += errors;
        for (int i = 0; i < dataCount / 2; ++i)
            message.secondary[std::size_t(2 * i + parity)] = part[std::size_t(i)];
    }
    return message;
}

std::array<int, kCodewords> encodeMessage(int mode, std::vector<int> primaryData, const std::vector<int>& secondaryData)
{
    const int dataCount = secondaryDataOf(mode);
    if (primaryData.size() != std::size_t(kPrimaryData) || secondaryData.size() != std::size_t(dataCount))
        throw std::invalid_argument("A MaxiCode message of the wrong length");
    primaryData[0] = (primaryData[0] & 0x30) | mode;
    std::array<int, kCodewords> codewords{};
    const std::vector<int> primaryCheck = code().checkSymbols(primaryData, kPrimaryCheck);
    std::copy(primaryData.begin(), primaryData.end(), codewords.begin());
    std::copy(primaryCheck.begin(), primaryCheck.end(), codewords.begin() + kPrimaryData);
    const int halfCheck = (kSecondaryCodewords - dataCount) / 2;
    for (int parity = 0; parity < 2; ++parity)
    {
        const std::vector<int> data = half(secondaryData, parity);
        const std::vector<int> check = code().checkSymbols(data, halfCheck);
        for (std::size_t i = 0; i < data.size(); ++i)
            codewords[std::size_t(20) + 2 * i + std::size_t(parity)] = data[i];
        for (std::size_t i = 0; i < check.size(); ++i)
            codewords[std::size_t(20 + dataCount) + 2 * i + std::size_t(parity)] = check[i];
    }
    return codewords;
}
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
