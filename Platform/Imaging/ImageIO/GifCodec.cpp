// GIF files through giflib, read record by record (never the whole file
// into memory). Every frame is an image. A frame that covers the whole
// screen without transparency comes back as its palette image; other frames
// are drawn over the frames before them as their disposal says, into RGB(A).
// Frames asked for in order (page splitting) are read in one pass: the file
// stays open at the next frame, with the picture drawn so far.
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

// Reads the records up to the next frame's descriptor, which it checks, and
// gives the frame (number `index`); false at the end of the file. The frame's
// pixels come next and must be read or skipped.
bool nextFrame(GifFileType* gif, std::size_t index, Frame& frame)
{
    Frame pending;
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            corrupt(gif, "record cut short");
        if (type == TERMINATE_RECORD_TYPE)
            return false;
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
        // giflib keeps a copy of every descriptor read, for reading a whole
        // file at once; frame by frame only the current one (gif->Image)
        // matters, and the copies would grow with the frames.
        GifFreeSavedImages(gif);
        gif->ImageCount = 0;
        frame = pending;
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
        return true;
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
        Frame frame;
        while (nextFrame(gif.get(), m_Frames.size(), frame))
        {
            m_Frames.push_back(frame);
            // A frame reaching past the screen widens it, as viewers do.
            m_Width = std::max(m_Width, frame.left + frame.width);
            m_Height = std::max(m_Height, frame.top + frame.height);
            m_LargestFrame = std::max(m_LargestFrame, std::uint64_t(frame.width) * std::uint64_t(frame.height));
            m_Restores = m_Restores || frame.disposal == DISPOSE_PREVIOUS;
            skipPixels(gif.get());
        }
        if (m_Frames.empty())
            corrupt(nullptr, "no frame in '" + path + "'");
        DecodeLimits::check(std::uint64_t(m_Width), std::uint64_t(m_Height), "GIF image");
        for (const Frame& each : m_Frames)
            m_Composed = m_Composed || !coversTheScreen(each);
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
        // Onward from where the last image was read; a frame before it
        // starts the file again.
        if (!m_Reader || m_Reader->next > index)
        {
            m_Reader.reset();
            m_Reader = startReading();
        }
        BitmapRef result;
        try
        {
            while (!result)
                result = readNextFrame(*m_Reader, index);
        }
        catch (...)
        {
            m_Reader.reset();
            throw;
        }
        // Past the last frame there is nothing left to keep.
        if (m_Reader->next == m_Frames.size())
            m_Reader.reset();
        return result;
    }

private:
    // The file open at its next frame and, when frames are drawn over each
    // other, the picture so far.
    struct Reader
    {
        GifPtr gif;
        std::size_t next = 0;
        // Straight RGBA; a partial frame's image shares it, and it is copied
        // before it changes only while that image is still held.
        std::shared_ptr<PixelBuffer> canvas;
        PixelBuffer saved; // what disposal 3 restores
        std::vector<GifPixelType> indices;
        Frame previous;
        // For the indices and the saved picture (the canvas holds its own).
        PixelBudget::Reservation reservation;
    };

    bool coversTheScreen(const Frame& frame) const
    {
        return frame.left == 0 && frame.top == 0 && frame.width == m_Width && frame.height == m_Height &&
               frame.transparent == NO_TRANSPARENT_COLOR;
    }

    std::uint64_t screenPixels() const { return std::uint64_t(m_Width) * std::uint64_t(m_Height); }

    std::unique_ptr<Reader> startReading() const
    {
        auto reader = std::make_unique<Reader>();
        // Reserved before anything is taken: the largest frame's indices and
        // the copy of the picture that disposal 3 restores, then the picture.
        if (m_Composed)
        {
            reader->reservation =
                PixelBudget::process().reserve(m_LargestFrame + (m_Restores ? 4 * screenPixels() : 0), "The GIF image");
            reader->canvas = allocatePixels(std::size_t(m_Width) * 4, m_Height);
        }
        reader->gif = openGif(m_Path);
        return reader;
    }

    // Reads the reader's next frame: the image when it is frame `wanted`,
    // else none. Frames of a file whose frames are drawn over each other are
    // all drawn.
    BitmapRef readNextFrame(Reader& reader, std::size_t wanted) const
    {
        Frame frame;
        const std::size_t i = reader.next;
        if (!nextFrame(reader.gif.get(), i, frame))
            corrupt(reader.gif.get(), "frame missing");
        ++reader.next;
        if (!m_Composed && i != wanted)
        {
            skipPixels(reader.gif.get());
            return nullptr;
        }
        const std::vector<PaletteEntry> palette = paletteOf(reader.gif.get());
        if (!m_Composed)
            return paletteImage(reader.gif.get(), frame, palette);

        readIndices(reader.gif.get(), frame, reader.indices);
        ownCanvas(reader);
        PixelBuffer& canvas = *reader.canvas;
        if (i > 0)
            dispose(reader.previous, canvas, reader.saved);
        if (frame.disposal == DISPOSE_PREVIOUS)
            reader.saved = canvas;
        draw(frame, palette, reader.indices, canvas);
        reader.previous = frame;
        if (i != wanted)
            return nullptr;
        if (coversTheScreen(frame))
            return paletteImage(reader.indices, palette);
        return fromCanvas(reader.canvas);
    }

    // The canvas for a change: a copy when an image handed out still shares it.
    void ownCanvas(Reader& reader) const
    {
        if (reader.canvas.use_count() == 1)
            return;
        auto copy = allocatePixels(std::size_t(m_Width) * 4, m_Height);
        *copy = *reader.canvas;
        reader.canvas = std::move(copy);
    }

    // A frame that is the whole picture, read straight into its bitmap.
    BitmapRef paletteImage(GifFileType* gif, const Frame& frame, const std::vector<PaletteEntry>& palette) const
    {
        auto pixels = allocatePixels(m_Width, m_Height);
        readIndices(gif, frame, *pixels);
        return paletteBitmap(std::move(pixels), palette);
    }

    // The same from indices already read.
    BitmapRef paletteImage(const std::vector<GifPixelType>& indices, const std::vector<PaletteEntry>& palette) const
    {
        auto pixels = allocatePixels(m_Width, m_Height);
        std::copy(indices.begin(), indices.end(), pixels->begin());
        return paletteBitmap(std::move(pixels), palette);
    }

    BitmapRef paletteBitmap(std::shared_ptr<PixelBuffer> pixels, const std::vector<PaletteEntry>& palette) const
    {
        const std::size_t size = palette.size();
        for (GifPixelType& v : *pixels)
            v = v < size ? v : 0;
        return grayFromGrayPalette(Bitmap::create(m_Width, m_Height, PixelFormat::Indexed8, m_Width, std::move(pixels),
                                                  ColorSpace::createIndexed(palette)));
    }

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

    // The picture as an image that shares its pixels: RGB with an unused
    // fourth byte when every pixel is opaque, else RGBA.
    BitmapRef fromCanvas(const std::shared_ptr<PixelBuffer>& canvas) const
    {
        bool opaque = true;
        for (std::size_t i = 3; i < canvas->size() && opaque; i += 4)
            opaque = (*canvas)[i] == 255;
        return Bitmap::create(m_Width, m_Height, opaque ? PixelFormat::RGBX32 : PixelFormat::RGBA32,
                              std::size_t(m_Width) * 4, canvas);
    }

    std::string m_Path;
    int m_Width = 0;
    int m_Height = 0;
    std::vector<Frame> m_Frames;
    std::uint64_t m_LargestFrame = 0;
    // Some frame is drawn over the ones before it.
    bool m_Composed = false;
    // Some frame's disposal restores the picture before it.
    bool m_Restores = false;
    mutable std::unique_ptr<Reader> m_Reader;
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
                frame.palette.push_back(
                    {static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)});
        }
    }
    else if (format == PixelFormat::Indexed1 || format == PixelFormat::Indexed8)
    {
        for (std::size_t y = 0; y < height; ++y)
        {
            const std::uint8_t* row = image.getRow(y);
            for (std::size_t x = 0; x < width; ++x)
                frame.indices[y * width + x] =
                    format == PixelFormat::Indexed8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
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
            ColorMapObject* map = GifMakeMapObject(static_cast<int>(frame.palette.size()), frame.palette.data());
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
