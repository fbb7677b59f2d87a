// Reads an 8-bit binary PGM file (what ImageMagick, netpbm and zbar's
// fixtures are exchanged as) into a grey bitmap.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport
{
/// Throws std::runtime_error for anything but a whole 8-bit binary PGM.
inline platform::BitmapRef readPgm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::size_t width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    if (!in || magic != "P5" || maxValue != 255 || width == 0 || height == 0)
        throw std::runtime_error("not an 8-bit binary PGM: " + path);
    auto pixels = std::make_shared<platform::PixelBuffer>(width * height);
    in.read(reinterpret_cast<char*>(pixels->data()), std::streamsize(width * height));
    if (!in)
        throw std::runtime_error("short PGM: " + path);
    return platform::Bitmap::create(width, height, platform::PixelFormat::Gray8, width, pixels);
}
} // namespace testsupport
