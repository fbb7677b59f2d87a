// Reads the barcodes of a binary PGM page twice, with the "barcodes" filter
// (every symbology) and with one plain ZXing call (tryHarder and tryRotate,
// every format) on the same grey pixels, and prints one line per symbol:
// "filter <type> <text>" and "plain <format> <text>" ("plain-unreduced" when
// ZXing 1.4 aborted on its reduced copies). Used to compare the two on
// photographs and scans by hand.
#include "Platform/Imaging/Graphics/Bitmap.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "tests/support/PlainZxingRead.h"


#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
platform::BitmapRef readPgm(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::size_t width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    if (!in || magic != "P5" || maxValue != 255 || width == 0 || height == 0)
        throw std::runtime_error(std::string("not an 8-bit binary PGM: ") + path);
    auto pixels = std::make_shared<platform::PixelBuffer>(width * height);
    in.read(reinterpret_cast<char*>(pixels->data()), std::streamsize(width * height));
    if (!in)
        throw std::runtime_error(std::string("short PGM: ") + path);
    return platform::Bitmap::create(width, height, platform::PixelFormat::Gray8, width, pixels);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <page.pgm>...\n", argv[0]);
        return 2;
    }
    try
    {
        for (int i = 1; i < argc; ++i)
        {
            const platform::BitmapRef bitmap = readPgm(argv[i]);
            std::cout << "page " << argv[i] << "\n";
            const auto page = std::make_shared<wsximaging::WsxImageImpl>(bitmap, 0, 0, false, 300, 300);
            wsximaging::BarcodeDetectionImageFilter filter("barcodes");
            WsxImageFilter::Results results;
            filter.run(page, results);
            std::istringstream json("{\"r\": " + results["barcodes"] + "}");
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(json, tree);
            for (const auto& item : tree.get_child("r"))
                std::cout << "filter " << item.second.get<int>("Type") << " " << item.second.get<std::string>("Text")
                          << "\n";

            try
            {
                const testsupport::PlainRead plain = testsupport::plainZxingRead(
                    bitmap->getRow(0), int(bitmap->getWidth()), int(bitmap->getHeight()), int(bitmap->getBytesPerRow()));
                for (const auto& symbol : plain.symbols)
                    std::cout << (plain.reduced ? "plain " : "plain-unreduced ") << symbol.first << " "
                              << symbol.second << "\n";
            }
            catch (const std::runtime_error& e)
            {
                std::cout << "plain-aborted " << e.what() << "\n";
            }
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
