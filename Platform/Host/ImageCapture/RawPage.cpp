#include "Platform/Host/ImageCapture/RawPage.h"

#include "Platform/Imaging/Graphics/PackedBits.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform
{
namespace
{
struct Frame
{
    SANE_Parameters parameters{};
    // Not zero-filled: every byte kept is received into it.
    PixelBuffer data{PixelAllocator<std::uint8_t>(PixelAllocator<std::uint8_t>::Overwrite)};
    std::size_t rows = 0;
};

PageReadResult refused(const std::string& reason)
{
    return PageReadResult{SANE_STATUS_IO_ERROR, reason};
}

std::string tooLarge(std::size_t width, const std::string& height)
{
    return "The page is too large: " + std::to_string(width) + " x " + height + " pixels (at most " +
           std::to_string(kMaxPageSide) + " a side and " + std::to_string(kMaxPagePixels) + " pixels)";
}

// Why parameters cannot describe a page we take, or "".
std::string checkParameters(const SANE_Parameters& p)
{
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0 || !(p.depth == 1 || p.depth == 8 || p.depth == 16) ||
        p.lines == 0)
        return "The scanner announced a page that cannot be read (" + std::to_string(p.pixels_per_line) + " x " +
               std::to_string(p.lines) + " pixels at " + std::to_string(p.depth) + " bits)";
    const std::size_t width = static_cast<std::size_t>(p.pixels_per_line);
    if (width > kMaxPageSide || (p.lines > 0 && (static_cast<std::size_t>(p.lines) > kMaxPageSide ||
                                                 width * static_cast<std::size_t>(p.lines) > kMaxPagePixels)))
        return tooLarge(width, std::to_string(p.lines));
    // A row must hold the samples the parameters announce.
    const std::size_t samples = width * (p.format == SANE_FRAME_RGB ? 3 : 1);
    if (static_cast<std::size_t>(p.bytes_per_line) < (samples * static_cast<std::size_t>(p.depth) + 7) / 8)
        return "The scanner announced rows too short for their pixels";
    return std::string();
}

PageReadResult readFrame(RemoteSaneDevice& device, const std::function<bool()>& cancelled, Frame& frame)
{
    const SANE_Status status = device.parameters(frame.parameters);
    if (status != SANE_STATUS_GOOD)
        return PageReadResult{status, std::string()};
    const SANE_Parameters& p = frame.parameters;
    const std::string problem = checkParameters(p);
    if (!problem.empty())
        return refused(problem);
    const std::size_t bytesPerLine = static_cast<std::size_t>(p.bytes_per_line);
    const std::size_t width = static_cast<std::size_t>(p.pixels_per_line);
    const std::size_t maxRows = std::min<std::size_t>(kMaxPageSide, kMaxPagePixels / width);
    const std::size_t limit = bytesPerLine * (p.lines > 0 ? static_cast<std::size_t>(p.lines) : maxRows);
    // A known height takes its memory at once; an unknown one grows by blocks.
    if (p.lines > 0)
        frame.data.resize(limit);
    std::size_t filled = 0;

    device.startStream();
    for (;;)
    {
        if (cancelled())
            return PageReadResult{SANE_STATUS_CANCELLED, std::string()};
        if (p.lines < 0 && frame.data.size() - filled < sanewire::kReadBlock && frame.data.size() < limit)
            frame.data.resize(std::min(limit, std::max(frame.data.size() * 2, filled + sanewire::kReadBlock)));
        std::size_t received = 0;
        std::size_t excess = 0;
        const SANE_Status read =
            device.readStream(frame.data.data() + filled, frame.data.size() - filled, received, excess);
        filled += received;
        if (excess > 0)
        {
            if (p.lines < 0) // unknown height beyond the page limit
                return refused(tooLarge(width, "more than " + std::to_string(maxRows)));
            // The rows would not be where the parameters say: the stream
            // cannot be trusted.
            device.refuse("sent more page data than announced (more than " + std::to_string(limit) + " bytes for " +
                          std::to_string(p.lines) + " rows of " + std::to_string(bytesPerLine) + ")");
        }
        if (read == SANE_STATUS_EOF)
            break;
        if (read != SANE_STATUS_GOOD)
            return PageReadResult{read, std::string()};
    }
    if (cancelled())
        return PageReadResult{SANE_STATUS_CANCELLED, std::string()};
    if (p.lines > 0)
    {
        if (filled < limit) // a short page is not a page
            return refused("The page ended after " + std::to_string(filled / bytesPerLine) + " of " +
                           std::to_string(p.lines) + " rows");
        frame.rows = static_cast<std::size_t>(p.lines);
    }
    else
    {
        frame.rows = filled / bytesPerLine;
        if (frame.rows == 0)
            return refused("The page ended before its first row");
    }
    frame.data.resize(frame.rows * bytesPerLine);
    return PageReadResult{};
}

// Sample `index` of a row at the frame's depth, as 8 bits (1-bit samples
// give 0 or 255).
std::uint8_t sample8(const std::uint8_t* row, std::size_t index, int depth)
{
    switch (depth)
    {
    case 1:
        return (row[index / 8] & (0x80 >> (index % 8))) ? 255 : 0;
    case 16:
    {
        std::uint16_t value;
        std::memcpy(&value, row + index * 2, sizeof value); // samples in host byte order
        return static_cast<std::uint8_t>(value >> 8);
    }
    default:
        return row[index];
    }
}

void allocate(RawPage& page, std::size_t width, std::size_t height, PixelFormat format)
{
    page.width = width;
    page.height = height;
    page.format = format;
    page.bytesPerRow = minimalBytesPerRow(format, width);
    page.pixels.assign(page.bytesPerRow * height, 0);
}

// 1-bit RGB rows grow to a byte a sample: a page of their own.
void convertBitRgb(const Frame& frame, RawPage& page)
{
    const SANE_Parameters& p = frame.parameters;
    const std::size_t width = static_cast<std::size_t>(p.pixels_per_line);
    const std::size_t bytesPerLine = static_cast<std::size_t>(p.bytes_per_line);
    allocate(page, width, frame.rows, PixelFormat::RGB24);
    for (std::size_t y = 0; y < frame.rows; ++y)
    {
        const std::uint8_t* in = frame.data.data() + y * bytesPerLine;
        std::uint8_t* out = page.pixels.data() + y * page.bytesPerRow;
        for (std::size_t i = 0; i < width * 3; ++i)
            out[i] = sample8(in, i, 1);
    }
}

// Turns the rows of a grey or RGB frame into the page's layout in the
// frame's own memory and hands that memory to the page. Rows only shrink
// (padding dropped, 16-bit samples to their high byte), so each byte is
// written at or before the place it is read from, after it was read.
void convertInPlace(Frame& frame, RawPage& page)
{
    const SANE_Parameters& p = frame.parameters;
    const std::size_t width = static_cast<std::size_t>(p.pixels_per_line);
    const std::size_t bytesPerLine = static_cast<std::size_t>(p.bytes_per_line);
    const bool rgb = p.format == SANE_FRAME_RGB;
    const PixelFormat format = rgb ? PixelFormat::RGB24 : (p.depth == 1 ? PixelFormat::Gray1 : PixelFormat::Gray8);
    const std::size_t rowBytes = minimalBytesPerRow(format, width);
    const std::size_t samples = width * (rgb ? 3 : 1);
    std::uint8_t* data = frame.data.data();
    for (std::size_t y = 0; y < frame.rows; ++y)
    {
        const std::uint8_t* in = data + y * bytesPerLine;
        std::uint8_t* out = data + y * rowBytes;
        if (p.depth == 1)
        {
            // SANE: 1 is black; the bitmap: 1 is white. Padding stays white.
            complementBytes(in, out, rowBytes);
            out[rowBytes - 1] |= packedPaddingBits(width);
        }
        else if (p.depth == 16)
        {
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = sample8(in, i, 16);
        }
        else if (out != in)
        {
            std::memmove(out, in, rowBytes);
        }
    }
    frame.data.resize(rowBytes * frame.rows);
    page.width = width;
    page.height = frame.rows;
    page.format = format;
    page.bytesPerRow = rowBytes;
    page.pixels = std::move(frame.data);
}

PageReadResult convertChannels(const std::array<const Frame*, 3>& channels, RawPage& page)
{
    const SANE_Parameters& first = channels[0]->parameters;
    const std::size_t width = static_cast<std::size_t>(first.pixels_per_line);
    std::size_t rows = channels[0]->rows;
    for (const Frame* channel : channels)
    {
        if (static_cast<std::size_t>(channel->parameters.pixels_per_line) != width)
            return refused("The colour frames of the page differ in width");
        rows = std::min(rows, channel->rows);
    }
    allocate(page, width, rows, PixelFormat::RGB24);
    for (std::size_t c = 0; c < 3; ++c)
    {
        const Frame& frame = *channels[c];
        const std::size_t bytesPerLine = static_cast<std::size_t>(frame.parameters.bytes_per_line);
        for (std::size_t y = 0; y < rows; ++y)
        {
            const std::uint8_t* in = frame.data.data() + y * bytesPerLine;
            std::uint8_t* out = page.pixels.data() + y * page.bytesPerRow;
            for (std::size_t x = 0; x < width; ++x)
                out[x * 3 + c] = sample8(in, x, frame.parameters.depth);
        }
    }
    return PageReadResult{};
}
} // namespace

PageReadResult readPage(RemoteSaneDevice& device, const std::function<bool()>& cancelled, RawPage& page)
{
    std::array<Frame, 3> channels;
    std::array<bool, 3> haveChannel{false, false, false};
    const auto missingChannel = [] { return refused("The page lacks one of its colour frames"); };
    for (int frameIndex = 0; frameIndex < 3; ++frameIndex)
    {
        if (frameIndex > 0)
        {
            const SANE_Status started = device.start();
            if (started != SANE_STATUS_GOOD)
                return PageReadResult{started, std::string()};
        }
        Frame frame;
        const PageReadResult read = readFrame(device, cancelled, frame);
        if (read.status != SANE_STATUS_GOOD)
            return read;
        switch (frame.parameters.format)
        {
        case SANE_FRAME_GRAY:
        case SANE_FRAME_RGB:
            if (frame.parameters.format == SANE_FRAME_RGB && frame.parameters.depth == 1)
                convertBitRgb(frame, page);
            else
                convertInPlace(frame, page);
            return PageReadResult{};
        case SANE_FRAME_RED:
        case SANE_FRAME_GREEN:
        case SANE_FRAME_BLUE:
        {
            const int c = frame.parameters.format - SANE_FRAME_RED;
            const bool last = frame.parameters.last_frame;
            channels[c] = std::move(frame);
            haveChannel[c] = true;
            if (!last)
                continue;
            if (!(haveChannel[0] && haveChannel[1] && haveChannel[2]))
                return missingChannel();
            return convertChannels({&channels[0], &channels[1], &channels[2]}, page);
        }
        default: // compressed or vendor frame formats
            return PageReadResult{SANE_STATUS_UNSUPPORTED, std::string()};
        }
    }
    if (haveChannel[0] && haveChannel[1] && haveChannel[2])
        return convertChannels({&channels[0], &channels[1], &channels[2]}, page);
    return missingChannel();
}

void orientPage(RawPage& page, int orientation)
{
    if (orientation < 2 || orientation > 8 || page.width == 0 || page.height == 0)
        return;
    const std::size_t w = page.width;
    const std::size_t h = page.height;
    const bool bitonal = page.format == PixelFormat::Gray1;
    const std::size_t bpp = page.format == PixelFormat::RGB24 ? 3 : 1;

    // Work on one byte per sample; 1-bit rows are unpacked first.
    std::vector<std::uint8_t> source(w * h * bpp);
    for (std::size_t y = 0; y < h; ++y)
    {
        const std::uint8_t* row = page.pixels.data() + y * page.bytesPerRow;
        if (bitonal)
            for (std::size_t x = 0; x < w; ++x)
                source[y * w + x] = (row[x / 8] & (0x80 >> (x % 8))) ? 1 : 0;
        else
            std::memcpy(&source[y * w * bpp], row, w * bpp);
    }

    const bool turns = orientation >= 5;
    const std::size_t ow = turns ? h : w;
    const std::size_t oh = turns ? w : h;
    auto sourceOf = [&](std::size_t X, std::size_t Y, std::size_t& x, std::size_t& y) {
        switch (orientation)
        {
        case 2:
            x = w - 1 - X;
            y = Y;
            break;
        case 3:
            x = w - 1 - X;
            y = h - 1 - Y;
            break;
        case 4:
            x = X;
            y = h - 1 - Y;
            break;
        case 5:
            x = Y;
            y = X;
            break;
        case 6:
            x = Y;
            y = h - 1 - X;
            break;
        case 7:
            x = w - 1 - Y;
            y = h - 1 - X;
            break;
        default:
            x = w - 1 - Y;
            y = X;
            break; // 8
        }
    };

    RawPage result;
    allocate(result, ow, oh, page.format);
    for (std::size_t Y = 0; Y < oh; ++Y)
    {
        std::uint8_t* out = result.pixels.data() + Y * result.bytesPerRow;
        for (std::size_t X = 0; X < ow; ++X)
        {
            std::size_t x = 0, y = 0;
            sourceOf(X, Y, x, y);
            const std::uint8_t* in = &source[(y * w + x) * bpp];
            if (bitonal)
            {
                if (*in)
                    out[X / 8] |= static_cast<std::uint8_t>(0x80 >> (X % 8));
            }
            else
            {
                std::memcpy(out + X * bpp, in, bpp);
            }
        }
        if (bitonal && ow % 8)
            out[(ow + 7) / 8 - 1] |= packedPaddingBits(ow);
    }
    page = std::move(result);
}
} // namespace platform
