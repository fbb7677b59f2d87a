#include "WsxImaging/BarcodeEngines/ReedSolomon.h"

#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
GaloisField::GaloisField(int primitive)
{
    int degree = 0;
    while ((primitive >> (degree + 1)) != 0)
        ++degree;
    if (degree < 2 || degree > 16)
        throw std::invalid_argument("A Galois field needs a primitive polynomial of degree 2 to 16");
    m_Size = 1 << degree;
    m_Exp.assign(std::size_t(2 * m_Size), 0);
    m_Log.assign(std::size_t(m_Size), -1);
    int x = 1;
    for (int i = 0; i < m_Size - 1; ++i)
    {
        if (m_Log[std::size_t(x)] != -1)
            throw std::invalid_argument("The polynomial of a Galois field is not primitive");
        m_Exp[std::size_t(i)] = x;
        m_Log[std::size_t(x)] = i;
        x <<= 1;
        if (x & m_Size)
            x ^= primitive;
    }
    // Doubled, so that a product needs no modulo.
    for (int i = m_Size - 1; i < 2 * m_Size; ++i)
        m_Exp[std::size_t(i)] = m_Exp[std::size_t(i - (m_Size - 1))];
}

int GaloisField::multiply(int a, int b) const
{
    if (a == 0 || b == 0)
        return 0;
    return m_Exp[std::size_t(m_Log[std::size_t(a)] + m_Log[std::size_t(b)])];
}

int GaloisField::inverse(int a) const
{
    if (a == 0)
        throw std::invalid_argument("Zero has no inverse");
    return m_Exp[std::size_t(m_Size - 1 - m_Log[std::size_t(a)])];
}

int GaloisField::power(int power) const
{
    const int order = m_Size - 1;
    power %= order;
    if (power < 0)
        power += order;
    return m_Exp[std::size_t(power)];
}

int GaloisField::log(int a) const
{
    if (a == 0)
        throw std::invalid_argument("Zero has no logarithm");
    return m_Log[std::size_t(a)];
}

ReedSolomon::ReedSolomon(const GaloisField& field, int base) : m_Field(field), m_Base(base) {}

namespace
{
// Polynomials below hold their coefficients lowest power first.
using Polynomial = std::vector<int>;

int evaluate(const GaloisField& field, const Polynomial& p, int x)
{
    int value = 0;
    for (std::size_t i = p.size(); i-- > 0;)
        value = field.multiply(value, x) ^ p[i];
    return value;
}
} // namespace

std::vector<int> ReedSolomon::checkSymbols(const std::vector<int>& message, int count) const
{
    // The generator, highest power first: (x - a^base) ... (x - a^(base+count-1)).
    std::vector<int> generator{1};
    for (int i = 0; i < count; ++i)
    {
        const int root = m_Field.power(m_Base + i);
        std::vector<int> next(generator.size() + 1, 0);
        for (std::size_t j = 0; j < generator.size(); ++j)
        {
            next[j] ^= generator[j];
            next[j + 1] ^= m_Field.multiply(generator[j], root);
        }
        generator = std::move(next);
    }
    // The remainder of message * x^count divided by the generator.
    std::vector<int> remainder(std::size_t(count), 0);
    for (int symbol : message)
    {
        const int factor = symbol ^ (count > 0 ? remainder[0] : 0);
        for (int j = 0; j + 1 < count; ++j)
            remainder[std::size_t(j)] =
                remainder[std::size_t(j + 1)] ^ m_Field.multiply(factor, generator[std::size_t(j + 1)]);
        if (count > 0)
            remainder[std::size_t(count - 1)] = m_Field.multiply(factor, generator[std::size_t(count)]);
    }
    return remainder;
}

int ReedSolomon::correct(std::vector<int>& codeword, int checkCount) const
{
    const int n = int(codeword.size());
    if (n >= m_Field.size() || checkCount <= 0 || checkCount > n)
        throw std::invalid_argument("A Reed-Solomon codeword does not fit its field");
    for (int symbol : codeword)
        if (symbol < 0 || symbol >= m_Field.size())
            return -1;

    // Syndromes S_j = c(alpha^(base + j)); the codeword's first symbol is
    // the coefficient of x^(n-1).
    Polynomial received(codeword.rbegin(), codeword.rend());
    Polynomial syndromes(std::size_t(checkCount), 0);
    bool clean = true;
    for (int j = 0; j < checkCount; ++j)
    {
        syndromes[std::size_t(j)] = evaluate(m_Field, received, m_Field.power(m_Base + j));
        clean = clean && syndromes[std::size_t(j)] == 0;
    }
    if (clean)
        return 0;

    // Berlekamp-Massey: the error locator Lambda(x), whose roots are the
    // inverses of the error locations.
    Polynomial locator{1}, previous{1};
    int errors = 0, shift = 1, previousDiscrepancy = 1;
    for (int step = 0; step < checkCount; ++step)
    {
        int discrepancy = syndromes[std::size_t(step)];
        for (int i = 1; i <= errors && i < int(locator.size()); ++i)
            discrepancy ^= m_Field.multiply(locator[std::size_t(i)], syndromes[std::size_t(step - i)]);
        if (discrepancy == 0)
        {
            ++shift;
            continue;
        }
        const int factor = m_Field.multiply(discrepancy, m_Field.inverse(previousDiscrepancy));
        Polynomial updated = locator;
        if (updated.size() < previous.size() + std::size_t(shift))
            updated.resize(previous.size() + std::size_t(shift), 0);
        for (std::size_t i = 0; i < previous.size(); ++i)
            updated[i + std::size_t(shift)] ^= m_Field.multiply(factor, previous[i]);
        if (2 * errors <= step)
        {
            previous = locator;
            errors = step + 1 - errors;
            previousDiscrepancy = discrepancy;
            shift = 1;
        }
        else
            ++shift;
        locator = std::move(updated);
    }
    while (locator.size() > 1 && locator.back() == 0)
        locator.pop_back();
    if (int(locator.size()) - 1 != errors || 2 * errors > checkCount)
        return -1;

    // Chien search: position i (0 first) carries x^(n-1-i); it is in error
    // when Lambda(alpha^-(n-1-i)) is zero.
    std::vector<int> positions;
    for (int i = 0; i < n; ++i)
        if (evaluate(m_Field, locator, m_Field.power(-(n - 1 - i))) == 0)
            positions.push_back(i);
    if (int(positions.size()) != errors)
        return -1;

    // Forney: Omega(x) = S(x) Lambda(x) mod x^checkCount; the value at
    // location X is X^(1-base) Omega(X^-1) / Lambda'(X^-1).
    Polynomial evaluator(std::size_t(checkCount), 0);
    for (std::size_t i = 0; i < locator.size(); ++i)
        for (std::size_t j = 0; i + j < std::size_t(checkCount); ++j)
            evaluator[i + j] ^= m_Field.multiply(locator[i], syndromes[j]);
    Polynomial derivative;
    for (std::size_t i = 1; i < locator.size(); ++i)
        derivative.push_back(i % 2 ? locator[i] : 0);

    std::vector<int> corrected = codeword;
    for (int i : positions)
    {
        const int degree = n - 1 - i;
        const int inverseX = m_Field.power(-degree);
        const int denominator = evaluate(m_Field, derivative, inverseX);
        if (denominator == 0)
            return -1;
        const int value = m_Field.multiply(
            m_Field.multiply(m_Field.power(degree * (1 - m_Base)), evaluate(m_Field, evaluator, inverseX)),
            m_Field.inverse(denominator));
        corrected[std::size_t(i)] ^= value;
    }
    // The corrected codeword must be one: a received word too far from every
    // codeword can yield a locator whose correction leaves it outside.
    Polynomial check(corrected.rbegin(), corrected.rend());
    for (int j = 0; j < checkCount; ++j)
        if (evaluate(m_Field, check, m_Field.power(m_Base + j)) != 0)
            return -1;
    codeword = std::move(corrected);
    return errors;
}
} // namespace barcode
} // namespace wsximaging
