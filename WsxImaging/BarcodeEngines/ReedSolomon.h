// Reed-Solomon codes over a small Galois field GF(2^m): the field's
// arithmetic, the check symbols of a message, and the correction of a
// received codeword (syndromes, Berlekamp-Massey, Chien search, Forney).
#pragma once

#include <vector>

namespace wsximaging
{
namespace barcode
{
/// GF(2^m) for 2 <= m <= 16, built from a primitive polynomial given as a bit
/// mask (x^6 + x + 1 is 0x43). Elements are the integers 0 .. size()-1.
class GaloisField
{
public:
    /// Throws std::invalid_argument when `primitive` is not of degree 2..16 or
    /// is not primitive (its powers of x do not reach every non-zero element).
    explicit GaloisField(int primitive);

    int size() const { return m_Size; }
    static int add(int a, int b) { return a ^ b; }
    int multiply(int a, int b) const;
    /// Throws std::invalid_argument for 0.
    int inverse(int a) const;
    /// alpha^power for any power (taken modulo size() - 1).
    int power(int power) const;
    /// The power of alpha that gives `a`; throws std::invalid_argument for 0.
    int log(int a) const;

private:
    int m_Size = 0;
    std::vector<int> m_Exp;
    std::vector<int> m_Log;
};

/// A Reed-Solomon code over `field` whose generator polynomial has the roots
/// alpha^base, alpha^(base+1), ... A codeword holds the message symbols first
/// (the highest powers), then the check symbols.
class ReedSolomon
{
public:
    ReedSolomon(const GaloisField& field, int base);

    /// The `count` check symbols that follow `message`.
    std::vector<int> checkSymbols(const std::vector<int>& message, int count) const;

    /// Corrects `codeword` (of at most size() - 1 symbols, the last
    /// `checkCount` of them check symbols) in place. Returns the number of
    /// symbols corrected, or -1 when the errors are beyond what the code
    /// repairs (more than `checkCount` / 2): the codeword is then left as it
    /// was.
    int correct(std::vector<int>& codeword, int checkCount) const;

private:
    const GaloisField& m_Field;
    int m_Base;
};
} // namespace barcode
} // namespace wsximaging
