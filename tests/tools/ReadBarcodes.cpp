// Reads the barcodes of a binary PGM page twice, with the "barcodes" filter
// (every symbology) and with one plain ZXing call (tryHarder and tryRotate,
// every format) on the same grey pixels, and prints one line per symbol:
// "filter <type> <text>" and "plain <format> <text>" ("plain-unreduced" when
// ZXing 1.4 aborted on its reduced copies). Used to compare the two on
// photographs and scans by hand. Options before the pages: --dpi N (the
// pages' resolution, 300 unless given), --symbologies LIST (the filter's
// "Symbologies"; every type unless given), --filter-only (no plain read;
// the filter's lines also give the box: "filter <type> <x> <y> <w> <h>
// <text>"), --turn N (N quarter turns clockwise through the
// "transformation" filter before reading, as --filter-only). A page that is
// no PGM is read as the agent reads an imported file (the library's storage,
// at the file's own resolution unless --dpi is given), as --filter-only.
#include "Platform/Imaging/Graphics/Bitmap.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/TransformationImageFilter.h"
#include "WsxImaging/ImageInfo.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"
#include "tests/support/PgmFile.h"
#include "tests/support/PlainZxingRead.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <page.pgm>...\n", argv[0]);
        return 2;
    }
    try
    {
        int dpi = 300, turn = 0;
        bool dpiGiven = false, filterOnly = false;
        WsxImageFilter::Settings settings;
        for (int i = 1; i < argc; ++i)
        {
            const std::string option = argv[i];
            if (option == "--dpi" && i + 1 < argc)
            {
                dpi = std::stoi(argv[++i]);
                dpiGiven = true;
                continue;
            }
            if (option == "--turn" && i + 1 < argc)
            {
                turn = std::stoi(argv[++i]) & 3;
                continue;
            }
            if (option == "--symbologies" && i + 1 < argc)
            {
                settings["Symbologies"] = argv[++i];
                continue;
            }
            if (option == "--filter-only")
            {
                filterOnly = true;
                continue;
            }
            const bool pgm = option.size() > 4 && option.compare(option.size() - 4, 4, ".pgm") == 0;
            std::cout << "page " << argv[i] << "\n";
            if (!pgm || turn)
                filterOnly = true;
            platform::BitmapRef bitmap;
            std::shared_ptr<wsximaging::WsxImage> page;
            if (pgm)
            {
                bitmap = testsupport::readPgm(argv[i]);
                page = std::make_shared<wsximaging::WsxImageImpl>(bitmap, 0, 0, false, dpi, dpi);
            }
            else
            {
                page = wsximaging::WsxImageStorage::open(option)->getImage(0);
                if (dpiGiven)
                    page->getImageInfo()->xdpi = page->getImageInfo()->ydpi = dpi;
            }
            if (turn)
            {
                WsxImageFilter::Results unused;
                page = wsximaging::TransformationImageFilter("transformation", {{"rotation", std::to_string(turn)}})
                           .run(page, unused);
            }
            wsximaging::BarcodeDetectionImageFilter filter("barcodes", settings);
            WsxImageFilter::Results results;
            filter.run(page, results);
            std::istringstream json("{\"r\": " + results["barcodes"] + "}");
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(json, tree);
            for (const auto& item : tree.get_child("r"))
            {
                const auto& o = item.second;
                std::cout << "filter " << o.get<int>("Type") << " ";
                if (filterOnly)
                    std::cout << o.get<int>("PosX") << " " << o.get<int>("PosY") << " " << o.get<int>("Width") << " "
                              << o.get<int>("Height") << " ";
                std::cout << o.get<std::string>("Text") << "\n";
            }
            if (filterOnly)
                continue;

            try
            {
                const testsupport::PlainRead plain =
                    testsupport::plainZxingRead(bitmap->getRow(0), int(bitmap->getWidth()), int(bitmap->getHeight()),
                                                int(bitmap->getBytesPerRow()));
                for (const auto& symbol : plain.symbols)
                    std::cout << (plain.reduced ? "plain " : "plain-unreduced ") << symbol.first << " " << symbol.second
                              << "\n";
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
