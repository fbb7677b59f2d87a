// GIF files through giflib, read record by record (never the whole file
// into memory). Every frame is an image. A frame that covers the whole
// screen without transparency comes back as its palette image; other frames
// are drawn over the frames before them as their disposal says, into RGB(A).
// Written with one frame per image, each with its own palette: an image of
// at most 256 colours keeps them exactly, others are quantised.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace platform
{
namespace
{
struct GifCloser
{
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

[[noreturn]] void corrupt(const GifFileType* gif, const std::string& what)
{
    const char* reason = gif ? GifErrorString(gif->Error) : nullptr;
    throw ImageIOError(ImageIOError::Kind::Corrupt,
                       "GIF file damaged: " + what + (reason ? std::string(" (") + reason + ")" : std::string()));
}

GifPtr openGif(const std::string& path)
{
    int error = 0;
    GifPtr gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif)
    {
        if (error == D_GIF_ERR_OPEN_FAILED)
            throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot open '" + path + "'");
        const char* reason = GifErrorString(error);
        throw ImageIOError(ImageIOError::Kind::Corrupt,
                           "'" + path + "' is not a readable GIF file" + (reason ? std::string(": ") + reason : ""));
    }
    return gif;
}

struct Frame
{
    int left = 0, top = 0, width = 0, height = 0;
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
};

// Skips the pixel data of the current frame.
void skipPixels(GifFileType* gif)
{
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
        corrupt(gif, "frame data cut short");
    while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            corrupt(gif, "frame data cut short");
}

// Reads the current frame's indices into width x height bytes, in row order
// (into a plain vector or straight into pixel memory).
template <typename Bytes>
void readIndices(GifFileType* gif, const Frame& frame, Bytes& out)
{
    out.assign(std::size_t(frame.width) * frame.height, 0);
    std::vector<int> rowOrder;
    if (gif->Image.Interlace)
    {
        static const int starts[4] = {0, 4, 2, 1};
        static const int steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < frame.height; y += steps[pass])
                rowOrder.push_back(y);
    }
    for (int i = 0; i < frame.height; ++i)
    {
        const int y = gif->Image.Interlace ? rowOrder[static_cast<std::size_t>(i)] : i;
        if (DGifGetLine(gif, &out[std::size_t(y) * frame.width], frame.width) == GIF_ERROR)
            corrupt(gif, "frame data cut short");
    }
}

// Walks the file's records; `onFrame(index, frame)` is called with the image
// descriptor read and must read or skip the pixels; return false to stop.
template <typename OnFrame>
void walk(GifFileType* gif, OnFrame onFrame)
{
    Frame pending;
    std::size_t index = 0;
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            corrupt(gif, "record cut short");
        if (type == TERMINATE_RECORD_TYPE)
            return;
        if (type == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) == GIF_ERROR)
                corrupt(gif, "extension cut short");
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4)
            {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK)
                {
                    pending.transparent = control.TransparentColor;
                    pending.disposal = control.DisposalMode;
                }
            }
            while (extension)
                if (DGifGetExtensionNext(gif, &extension) == GIF_ERROR)
                    corrupt(gif, "extension cut short");
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            corrupt(gif, "frame header cut short");
        Frame frame = pending;
        pending = Frame();
        frame.left = gif->Image.Left;
        frame.top = gif->Image.Top;
        frame.width = gif->Image.Width;
        frame.height = gif->Image.Height;
        if (index >= DecodeLimits::maxImages)
            throw ImageIOError(ImageIOError::Kind::TooLarge,
                               "GIF file with more than " + std::to_string(DecodeLimits::maxImages) + " frames");
        if (frame.width <= 0 || frame.height <= 0)
            corrupt(gif, "empty frame");
        DecodeLimits::check(std::uint64_t(frame.width), std::uint64_t(frame.height), "GIF frame");
        // giflib keeps a copy of every descriptor; only the current one matters.
        if (!onFrame(index++, frame))
            return;
    }
}

std::vector<PaletteEntry> paletteOf(const GifFileType* gif)
{
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0 || map->ColorCount > 256)
        corrupt(gif, "frame without a palette");
    std::vector<PaletteEntry> palette;
    for (int i = 0; i < map->ColorCount; ++i)
        palette.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return palette;
}

class GifSource : public ImageSource
{
public:
    explicit GifSource(const std::string& path) : m_Path(path)
    {
        GifPtr gif = openGif(path);
        m_Width = gif->SWidth;
        m_Height = gif->SHeight;
        walk(gif.get(), [&](std::size_t, const Frame& frame) {
            m_Frames.push_back(frame);
            // A frame reaching past the screen widens it, as viewers do.
            m_Width = std::max(m_Width, frame.left + frame.width);
            m_Height = std::max(m_Height, frame.top + frame.height);
            skipPixels(gif.get());
            return true;
        });
        if (m_Frames.empty())
            corrupt(nullptr, "no frame in '" + path + "'");
        DecodeLimits::check(std::uint64_t(m_Width), std::uint64_t(m_Height), "GIF image");
    }

    std::string getType() const override { return kTypeIdentifierGIF; }
    std::size_t getCount() const override { return m_Frames.size(); }

    ImageProperties copyPropertiesAtIndex(std::size_t index) const override
    {
        if (index >= m_Frames.size())
            throw std::out_of_range("GIF image index beyond the file's images");
        ImageProperties properties;
        properties.pixelWidth = static_cast<std::uint32_t>(m_Width);
        properties.pixelHeight = static_cast<std::uint32_t>(m_Height);
        properties.depth = 8;
        return properties;
    }

    BitmapRef createImageAtIndex(std::size_t index) const override
    {
        if (index >= m_Frames.size())
            throw std::out_of_range("GIF image index beyond the file's images");
        const Frame& wanted = m_Frames[index];
        const bool whole = wanted.left == 0 && wanted.top == 0 && wanted.width == m_Width &&
                           wanted.height == m_Height && wanted.transparent == NO_TRANSPARENT_COLOR;
        // Reserved before anything is taken: the frame's indices (straight
        // into the bitmap for a frame that is the whole picture), else the
        // RGBA canvas, the largest frame's indices, and the copy of the
        // canvas that disposal 3 restores when a frame up to this one asks
        // for it. The canvas becomes the bitmap, without a copy.
        const std::uint64_t screen = std::uint64_t(m_Width) * std::uint64_t(m_Height);
        std::uint64_t largestFrame = 0;
        bool restores = false;
        for (std::size_t i = 0; i <= index; ++i)
        {
            largestFrame = std::max(largestFrame, std::uint64_t(m_Frames[i].width) * std::uint64_t(m_Frames[i].height));
            restores = restores || m_Frames[i].disposal == DISPOSE_PREVIOUS;
        }
        const std::uint64_t needed = whole ? screen : 4 * screen + largestFrame + (restores ? 4 * screen : 0);
        PixelBudget::Reservation reservation = PixelBudget::process().reserve(needed, "The GIF image");
        GifPtr gif = openGif(m_Path);
        BitmapRef result;
        std::vector<GifPixelType> indices;
        // Canvas of straight RGBA, and what disposal 3 restores.
        std::shared_ptr<PixelBuffer> canvasPixels;
        PixelBuffer saved;
        Frame previous;
        if (!whole)
            canvasPixels = allocatePixels(std::size_t(m_Width) * 4, m_Height, reservation);
        PixelBuffer empty;
        PixelBuffer& canvas = canvasPixels ? *canvasPixels : empty;

        walk(gif.get(), [&](std::size_t i, const Frame& frame) {
            if (whole && i < index)
            {
                skipPixels(gif.get());
                return true;
            }
            std::vector<PaletteEntry> palette = paletteOf(gif.get());
            if (!whole)
                readIndices(gif.get(), frame, indices);
            if (whole)
            {
                auto pixels = allocatePixels(m_Width, m_Height, reservation);
                readIndices(gif.get(), frame, *pixels);
                const std::size_t size = palette.size();
                for (GifPixelType& v : *pixels)
                    v = v < size ? v : 0;
                result = grayFromGrayPalette(Bitmap::create(m_Width, m_Height, PixelFormat::Indexed8, m_Width,
                                                            std::move(pixels), ColorSpace::createIndexed(palette)));
                return false;
            }
            if (i > 0)
                dispose(previous, canvas, saved);
            if (frame.disposal == DISPOSE_PREVIOUS)
                saved = canvas;
            draw(frame, palette, indices, canvas);
            previous = frame;
            if (i == index)
            {
                result = fromCanvas(canvasPixels);
                return false;
            }
            return true;
        });
        if (!result)
            corrupt(gif.get(), "frame missing");
        return result;
    }

private:
    void dispose(const Frame& frame, PixelBuffer& canvas, const PixelBuffer& saved) const
    {
        if (frame.disposal == DISPOSE_BACKGROUND)
        {
            for (int y = frame.top; y < frame.top + frame.height && y < m_Height; ++y)
                for (int x = frame.left; x < frame.left + frame.width && x < m_Width; ++x)
                    std::memset(&canvas[(std::size_t(y) * m_Width + x) * 4], 0, 4);
        }
        else if (frame.disposal == DISPOSE_PREVIOUS && !saved.empty())
        {
            canvas = saved;
        }
    }

    void draw(const Frame& frame, const std::vector<PaletteEntry>& palette, const std::vector<GifPixelType>& indices,
              PixelBuffer& canvas) const
    {
        for (int y = 0; y < frame.height && frame.top + y < m_Height; ++y)
            for (int x = 0; x < frame.width && frame.left + x < m_Width; ++x)
            {
                const GifPixelType index = indices[std::size_t(y) * frame.width + x];
                if (index == frame.transparent || index >= palette.size())
                    continue;
                std::uint8_t* p = &canvas[(std::size_t(frame.top + y) * m_Width + frame.left + x) * 4];
                p[0] = palette[index].red, p[1] = palette[index].green, p[2] = palette[index].blue, p[3] = 255;
            }
    }

    BitmapRef fromCanvas(const std::shared_ptr<PixelBuffer>& canvas) const
    {
        bool opaque = true;
        for (std::size_t i = 3; i < canvas->size() && opaque; i += 4)
            opaque = (*canvas)[i] == 255;
        if (!opaque)
            return Bitmap::create(m_Width, m_Height, PixelFormat::RGBA32, std::size_t(m_Width) * 4, canvas);
        // RGB in place: each pixel moves to an earlier position only.
        std::uint8_t* data = canvas->data();
        for (std::size_t i = 0, o = 0; i < canvas->size(); i += 4, o += 3)
            std::memmove(data + o, data + i, 3);
        return Bitmap::create(m_Width, m_Height, PixelFormat::RGB24, std::size_t(m_Width) * 3, canvas);
    }

    std::string m_Path;
    int m_Width = 0;
    int m_Height = 0;
    std::vector<Frame> m_Frames;
};

struct EncodedFrame
{
    int width = 0;
    int height = 0;
    std::vector<GifColorType> palette; // a power of two, 2 to 256 entries
    std::vector<GifPixelType> indices;
};

// The palette and indices of an image: exact when it has at most 256
// colours, else quantised.
EncodedFrame encodeFrame(const Bitmap& image)
{
    EncodedFrame frame;
    frame.width = static_cast<int>(image.getWidth());
    frame.height = static_cast<int>(image.getHeight());
    const std::size_t width = image.getWidth();
    const std::size_t height = image.getHeight();
    frame.indices.resize(width * height);
    const PixelFormat format = image.getFormat();
    if (format == PixelFormat::Gray1 || format == PixelFormat::Gray8)
    {
        RowWriterSource rows(image, WriteLayout::Gray8);
        for (std::size_t y = 0; y < height; ++y)
            rows.row(y, &frame.indices[y * width]);
        if (format == PixelFormat::Gray1)
        {
            for (GifPixelType& v : frame.indices)
                v = v ? 1 : 0;
            frame.palette = {{0, 0, 0}, {255, 255, 255}};
        }
        else
        {
            for (int i = 0; i < 256; ++i)
                frame.palette.push_back({static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)});
        }
    }
    else if (format == PixelFormat::Indexed1 || format == PixelFormat::Indexed8)
    {
        for (std::size_t y = 0; y < height; ++y)
        {
            const std::uint8_t* row = image.getRow(y);
            for (std::size_t x = 0; x < width; ++x)
                frame.indices[y * width + x] = format == PixelFormat::Indexed8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
        for (const PaletteEntry& e : image.getColorSpace()->getPalette())
            frame.palette.push_back({e.red, e.green, e.blue});
    }
    else
    {
        RowWriterSource rows(image, WriteLayout::RGB24);
        std::vector<std::uint8_t> rgb(width * height * 3);
        for (std::size_t y = 0; y < height; ++y)
            rows.row(y, &rgb[y * width * 3]);
        std::map<std::uint32_t, GifPixelType> colours;
        bool exact = true;
        for (std::size_t i = 0; i < width * height && exact; ++i)
        {
            const std::uint32_t key = (std::uint32_t(rgb[3 * i]) << 16) | (rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
            auto found = colours.find(key);
            if (found == colours.end())
            {
                if (colours.size() == 256)
                {
                    exact = false;
                    break;
                }
                found = colours.emplace(key, static_cast<GifPixelType>(colours.size())).first;
                frame.palette.push_back({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
            }
            frame.indices[i] = found->second;
        }
        if (!exact)
        {
            std::vector<GifByteType> red(width * height), green(width * height), blue(width * height);
            for (std::size_t i = 0; i < width * height; ++i)
                red[i] = rgb[3 * i], green[i] = rgb[3 * i + 1], blue[i] = rgb[3 * i + 2];
            int size = 256;
            frame.palette.assign(256, GifColorType{0, 0, 0});
            if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &size, red.data(),
                                  green.data(), blue.data(), frame.indices.data(), frame.palette.data()) == GIF_ERROR)
                throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot reduce the image to 256 colours");
        }
    }
    std::size_t size = 2;
    while (size < frame.palette.size())
        size *= 2;
    frame.palette.resize(size, GifColorType{0, 0, 0});
    return frame;
}

class GifDestination : public ImageDestination
{
public:
    explicit GifDestination(const std::string& path) : m_Path(path)
    {
        int error = 0;
        m_Gif = EGifOpenFileName(path.c_str(), false, &error);
        if (!m_Gif)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot create '" + path + "'");
    }

    ~GifDestination() override
    {
        if (m_Gif)
        {
            int error = 0;
            EGifCloseFile(m_Gif, &error);
        }
    }

    bool supportsMultipleImages() const override { return true; }

    void addImage(const Bitmap& image, const ImageProperties&) override
    {
        if (!m_Gif)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "The GIF file is already complete");
        if (image.getWidth() > 65535 || image.getHeight() > 65535)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "Image too large for a GIF file");
        // The screen size goes first in the file: frames wait for finalize().
        m_Frames.push_back(encodeFrame(image));
    }

    void finalize() override
    {
        if (!m_Gif)
            return;
        GifFileType* gif = m_Gif;
        m_Gif = nullptr;
        int width = 1, height = 1;
        for (const EncodedFrame& frame : m_Frames)
            width = std::max(width, frame.width), height = std::max(height, frame.height);
        bool written = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_OK;
        for (const EncodedFrame& frame : m_Frames)
        {
            if (!written)
                break;
            ColorMapObject* map =
                GifMakeMapObject(static_cast<int>(frame.palette.size()), frame.palette.data());
            written = map && EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, map) == GIF_OK;
            GifFreeMapObject(map);
            for (int y = 0; written && y < frame.height; ++y)
                written = EGifPutLine(gif, const_cast<GifPixelType*>(&frame.indices[std::size_t(y) * frame.width]),
                                      frame.width) == GIF_OK;
        }
        int error = 0;
        const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
        m_Frames.clear();
        if (!written || !closed)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'");
    }

private:
    std::string m_Path;
    GifFileType* m_Gif = nullptr;
    std::vector<EncodedFrame> m_Frames;
};
} // namespace

std::unique_ptr<ImageSource> openGifSource(const std::string& path)
{
    return std::make_unique<GifSource>(path);
}

std::unique_ptr<ImageDestination> createGifDestination(const std::string& path)
{
    return std::make_unique<GifDestination>(path);
}
} // namespace platform
