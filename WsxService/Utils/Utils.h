// Identifiers, file slices and returning freed memory.
#pragma once

#include <cstdint>
#include <string>

namespace wsxutils
{
// Encoding of a file slice: 0 is rejected, every other value gives base64.
using StringEncoding = std::int32_t;

// Largest slice getFileAsString hands out, in bytes.
constexpr std::int64_t kMaxFileSliceLength = 10000000;

// A random (version 4) UUID from the system's random source, as 32 lower-case
// hexadecimal digits without hyphens.
std::string GenerateId();

// Base64 text of up to `length` bytes of the file from `offset`. An offset at
// or past the end (or negative) gives "". Throws WsxException -33 for
// encoding 0, -1 for a length above kMaxFileSliceLength or below 0, and -15
// when the file cannot be read.
std::string getFileAsString(const std::string& filePath, std::int32_t offset, std::int32_t length,
                            StringEncoding encoding);

// Hands the memory the allocator keeps after large work (the end of a
// session) back to the system, with the kept memory of request bodies:
// freed blocks of big requests otherwise stay with the process.
void releaseFreedMemory();
// Has the allocator keep freed memory for reuse (see releaseFreedMemory);
// called once, before any thread starts.
void keepFreedMemoryForReuse();
} // namespace wsxutils
