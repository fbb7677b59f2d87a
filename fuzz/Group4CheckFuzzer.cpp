// The Group 4 check beside libtiff, on any data: what the check accepts
// (a Group 4 page then copied as it is, never decoded on import) libtiff must
// decode without a word to the pixels of the check's changes. The first four
// bytes give the width and the rows (1 to 4096 and 1 to 256), the rest is
// the data.
//
// A page accepted that libtiff refuses, or reads as other pixels, is a
// finding (a trap), as is any crash or sanitizer report.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/Group4Check.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::size_t width = 1 + ((data[0] | data[1] << 8) & 0xFFF);
    const std::size_t rows = 1 + data[2];
    data += 4;
    size -= 4;
    platform::Group4Changes changes;
    if (!platform::checkGroup4(data, size, width, rows, &changes))
        return 0;
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<std::uint8_t> decoded(rowBytes * rows);
    if (changes.rowEnds.size() != rows || !platform::decodeGroup4(data, size, width, rows, decoded.data()))
        __builtin_trap();
    std::size_t begin = 0;
    for (std::size_t y = 0; y < rows; ++y)
    {
        // White up to the first change, then each colour up to the next.
        const std::size_t end = changes.rowEnds[y];
        std::size_t from = 0;
        bool black = false;
        for (std::size_t at = begin; at <= end; ++at)
        {
            const std::size_t to = at < end ? changes.positions[at] : width;
            for (std::size_t x = from; x < to && x < width; ++x)
                if (bool((decoded[y * rowBytes + x / 8] >> (7 - x % 8)) & 1) != black)
                    __builtin_trap();
            from = to;
            black = !black;
        }
        begin = end;
    }
    return 0;
}
