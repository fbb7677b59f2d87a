// Reads the body of "createimportjob" ({"FileData": <data URL>,
// "PageSplitting": <bool>}) as a stream: the characters of "FileData" are
// handed on piece by piece as they are read, so the document is never held
// as a whole text. The rest of the body is checked as JSON and skipped.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace wsxcommunication
{
class ImportBodyReader
{
public:
    // Fills `buffer` with up to `capacity` bytes of the body; 0 at its end.
    using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;

    // Takes the next characters of "FileData", JSON escapes already resolved.
    using Append = std::function<void(const char* text, std::size_t size)>;

    // Reads the whole body and returns "PageSplitting" (false when absent).
    // Throws web::json::json_exception with the JSON library's texts: a syntax
    // error "* Line L, Column C Syntax error: ...", "not an object" for a body
    // that is no object, "not a string" when "FileData" is missing or no
    // string, then "not a boolean" for a "PageSplitting" that is no boolean.
    // Of keys given twice, the first counts.
    static bool read(const Source& source, const Append& append);
    // The same for a body held whole in memory, read where it lies: no
    // copy is made, and "FileData" is handed on in runs as long as the text
    // allows.
    static bool read(std::string_view body, const Append& append);
};
} // namespace wsxcommunication
