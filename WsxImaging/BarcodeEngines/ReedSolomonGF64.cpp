#include "WsxImaging/BarcodeEngines/ReedSolomonGF64.h"

#include <array>
#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr int kFieldSize = 64;
constexpr int kPrimitive = 0x43; // x^6 + x + 1

struct Field
{
    std::array<std::uint8_t, 2 * kFieldSize> exp{};
    std::array<int, kFieldSize> log{};

    Field()
    {
        int value = 1;
        for (int i = 0; i < kFieldSize - 1; ++i)
        {
            exp[std::size_t(i)] = std::uint8_t(value);
            log[std::size_t(value)] = i;
            value <<= 1;
            if (value & kFieldSize)
                value ^= kPrimitive;
        }
        for (int i = kFieldSize - 1; i < 2 * kFieldSize; ++i)
            exp[std::size_t(i)] = exp[std::size_t(i - (kFieldSize - 1))];
    }

    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const
    {
        return a && b ? exp[std::size_t(log[a] + log[b])] : 0;
    }
    std::uint8_t div(std::uint8_t a, std::uint8_t b) const
    {
        return a ? exp[std::size_t(log[a] - log[b] + (kFieldSize - 1))] : 0;
    }
    /// a^power for any power >= 0.
    std::uint8_t power(int p) const { return exp[std::size_t(p % (kFieldSize - 1))]; }
};

const Field& field()
{
    static const Field f;
    return f;
}

// The value at x of a polynomial stored lowest power first.
std::uint8_t evaluate(const std::vector<std::uint8_t>& poly, std::uint8_t x)
{
    std::uint8_t value = 0;
    for (auto it = poly.rbegin(); it != poly.rend(); ++it)
        value = std::uint8_t(field().mul(value, x) ^ *it);
    return value;
}

void check(const std::vector<std::uint8_t>& symbols, int checkSymbols, std::size_t length)
{
    if (checkSymbols < 1)
        throw std::invalid_argument("A Reed-Solomon code needs at least one check symbol");
    if (length > kFieldSize - 1)
        throw std::invalid_argument("A GF(64) Reed-Solomon codeword holds at most 63 symbols");
    for (std::uint8_t s : symbols)
        if (s >= kFieldSize)
            throw std::invalid_argument("A GF(64) symbol lies between 0 and 63");
}
} // namespace

std::vector<std::uint8_t> reedSolomonGF64Checks(const std::vector<std::uint8_t>& data, int checkSymbols)
{
    check(data, checkSymbols, data.size() + std::size_t(std::max(checkSymbols, 0)));
    const Field& f = field();
    // Generator (x - a^1) ... (x - a^n), highest power first.
    std::vector<std::uint8_t> generator{1};
    for (int i = 1; i <= checkSymbols; ++i)
    {
        std::vector<std::uint8_t> next(generator.size() + 1, 0);
        for (std::size_t j = 0; j < generator.size(); ++j)
        {
            next[j] ^= generator[j];
            next[j + 1] ^= f.mul(generator[j], f.power(i));
        }
        generator = next;
    }
    // The remainder of data * x^n divided by the generator.
    std::vector<std::uint8_t> remainder(std::size_t(checkSymbols), 0);
    for (std::uint8_t symbol : data)
    {
        const std::uint8_t factor = std::uint8_t(symbol ^ remainder[0]);
        remainder.erase(remainder.begin());
        remainder.push_back(0);
        for (std::size_t j = 0; j < remainder.size(); ++j)
            remainder[j] ^= f.mul(factor, generator[j + 1]);
    }
    return remainder;
}

int correctReedSolomonGF64(std::vector<std::uint8_t>& codeword, int checkSymbols)
{
    check(codeword, checkSymbols, codeword.size());
    const Field& f = field();
    const int n = int(codeword.size());
    // Syndromes S_j = r(a^j), j = 1 .. checkSymbols, stored S_1 first.
    std::vector<std::uint8_t> syndromes(static_cast<std::size_t>(checkSymbols));
    bool clean = true;
    for (int j = 1; j <= checkSymbols; ++j)
    {
        std::uint8_t value = 0;
        for (std::uint8_t symbol : codeword)
            value = std::uint8_t(f.mul(value, f.power(j)) ^ symbol);
        syndromes[std::size_t(j - 1)] = value;
        clean = clean && value == 0;
    }
    if (clean)
        return 0;

    // Berlekamp-Massey: the error locator, lowest power first.
    std::vector<std::uint8_t> locator{1}, previous{1};
    int errors = 0, shift = 1;
    std::uint8_t previousDiscrepancy = 1;
    for (int k = 0; k < checkSymbols; ++k)
    {
        std::uint8_t discrepancy = syndromes[std::size_t(k)];
        for (int i = 1; i <= errors && i < int(locator.size()); ++i)
            discrepancy ^= f.mul(locator[std::size_t(i)], syndromes[std::size_t(k - i)]);
        if (discrepancy == 0)
        {
            ++shift;
            continue;
        }
        std::vector<std::uint8_t> adjusted = locator;
        const std::uint8_t factor = f.div(discrepancy, previousDiscrepancy);
        if (adjusted.size() < previous.size() + std::size_t(shift))
            adjusted.resize(previous.size() + std::size_t(shift), 0);
        for (std::size_t i = 0; i < previous.size(); ++i)
            adjusted[i + std::size_t(shift)] ^= f.mul(factor, previous[i]);
        if (2 * errors <= k)
        {
            previous = locator;
            errors = k + 1 - errors;
            previousDiscrepancy = discrepancy;
            shift = 1;
        }
        else
        {
            ++shift;
        }
        locator = adjusted;
    }
    locator.resize(std::size_t(errors) + 1, 0);
    if (2 * errors > checkSymbols)
        return -1;

    // The positions: X = a^(n-1-i) for codeword index i, where locator(X^-1) = 0.
    std::vector<int> positions;
    for (int i = 0; i < n; ++i)
    {
        const int power = n - 1 - i;
        const std::uint8_t inverse = f.power((kFieldSize - 1) - power % (kFieldSize - 1));
        if (evaluate(locator, inverse) == 0)
            positions.push_back(i);
    }
    if (int(positions.size()) != errors)
        return -1;

    // Forney: evaluator = S(x) * locator(x) mod x^checkSymbols; with the
    // first root a^1 the value is evaluator(X^-1) / locator'(X^-1).
    std::vector<std::uint8_t> evaluator(std::size_t(checkSymbols), 0);
    for (std::size_t i = 0; i < std::size_t(checkSymbols); ++i)
        for (std::size_t j = 0; j < locator.size() && i + j < std::size_t(checkSymbols); ++j)
            evaluator[i + j] ^= f.mul(syndromes[i], locator[j]);
    std::vector<std::uint8_t> derivative(locator.size() > 1 ? locator.size() - 1 : 1, 0);
    for (std::size_t i = 1; i < locator.size(); i += 2)
        derivative[i - 1] = locator[i];
    std::vector<std::uint8_t> corrected = codeword;
    for (int i : positions)
    {
        const int power = n - 1 - i;
        const std::uint8_t inverse = f.power((kFieldSize - 1) - power % (kFieldSize - 1));
        const std::uint8_t denominator = evaluate(derivative, inverse);
        if (denominator == 0)
            return -1;
        corrected[std::size_t(i)] ^= f.div(evaluate(evaluator, inverse), denominator);
    }
    for (int j = 1; j <= checkSymbols; ++j)
    {
        std::uint8_t value = 0;
        for (std::uint8_t symbol : corrected)
            value = std::uint8_t(f.mul(value, f.power(j)) ^ symbol);
        if (value != 0)
            return -1;
    }
    codeword = corrected;
    return errors;
}
} // namespace barcode
} // namespace wsximaging
