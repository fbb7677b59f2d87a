// The error of the image file layer, with the kind of failure so that callers
// can map it to their own codes.
#pragma once

#include <stdexcept>
#include <string>

namespace platform
{
class ImageIOError : public std::runtime_error
{
public:
    enum class Kind
    {
        CannotOpen,  // the file cannot be opened or read
        NotAnImage,  // no known image format
        Corrupt,     // truncated or damaged data
        TooLarge,    // beyond the decoding limits
        Unsupported, // a valid file using a feature this layer does not read
        WriteFailed  // the file cannot be written
    };

    ImageIOError(Kind kind, const std::string& message) : std::runtime_error(message), m_Kind(kind) {}
    Kind getKind() const { return m_Kind; }

private:
    Kind m_Kind;
};
} // namespace platform
