// Pages of barcodes drawn by an independent hand (tests/tools/barcodepages.py:
// zint's symbols and Patch Code's published bars, set at their printed size
// among lines of text, turned, printed with gain, blurred, noisy, JPEG
// compressed), what the "barcodes" filter reads on them, and how the two
// compare.
#pragma once

#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "tests/support/PgmFile.h"
#include "tests/support/TempDir.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace barcodepages
{
/// A symbol placed on a page or read from it: its type, orientation (1-4,
/// 0 any other angle), box (right and bottom exclusive) and text. A placed
/// symbol with an empty text must not be read (a wrong check part).
struct Symbol
{
    int type = 0, orientation = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    std::string text;
};

struct Page
{
    platform::BitmapRef bitmap;
    int dpi = 0;
    std::vector<Symbol> placed;
};

/// Draws page `set` (a set of the script, or the path of a page image) at `dpi`, turned `turn` degrees
/// clockwise, with `damage` (see the script). Throws std::runtime_error
/// when the script fails.
inline Page draw(const std::string& set, int dpi, int turn, const std::string& damage, const TempDir& dir)
{
    const std::string name =
        set.substr(set.find_last_of('/') + 1) + "-" + std::to_string(dpi) + "-" + std::to_string(turn);
    const std::string pgm = dir.file(name + ".pgm"), manifest = dir.file(name + ".txt");
    const std::string command = "/usr/bin/python3 " WSX_SOURCE_DIR "/tests/tools/barcodepages.py " + set + " " +
                                std::to_string(dpi) + " " + std::to_string(turn) + " " + damage + " " + pgm + " " +
                                manifest;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
    Page page{testsupport::readPgm(pgm), dpi, {}};
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream fields(line);
        Symbol s;
        fields >> s.type >> s.orientation >> s.left >> s.top >> s.right >> s.bottom;
        fields.get();
        std::getline(fields, s.text);
        page.placed.push_back(s);
    }
    return page;
}

/// What the "barcodes" filter with "Symbologies" `symbologies` reads on `page`.
inline std::vector<Symbol> read(const Page& page, const std::string& symbologies)
{
    const auto image = std::make_shared<wsximaging::WsxImageImpl>(page.bitmap, 0, 0, false, page.dpi, page.dpi);
    wsximaging::BarcodeDetectionImageFilter filter("barcodes", {{"Symbologies", symbologies}});
    WsxImageFilter::Results results;
    filter.run(image, results);
    std::istringstream json("{\"r\": " + results["barcodes"] + "}");
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(json, tree);
    std::vector<Symbol> found;
    for (const auto& item : tree.get_child("r"))
    {
        const auto& o = item.second;
        const int x = o.get<int>("PosX"), y = o.get<int>("PosY");
        found.push_back({o.get<int>("Type"), o.get<int>("Orientation"), x, y, x + o.get<int>("Width"),
                         y + o.get<int>("Height"), o.get<std::string>("Text")});
    }
    return found;
}

inline std::string describe(const Symbol& s)
{
    return std::to_string(s.type) + " \"" + s.text + "\" orientation " + std::to_string(s.orientation) + " at " +
           std::to_string(s.left) + "," + std::to_string(s.top) + "-" + std::to_string(s.right) + "," +
           std::to_string(s.bottom);
}

/// How a read box must fit the placed one: each side within the tolerance
/// (Box), or inside it grown by the tolerance (Within: the placed box also
/// holds printed digits or an add-on that readers leave out).
enum class Fit
{
    Box,
    Within
};

/// The differences between what was placed and what was read, one line
/// each (empty when they agree): every placed symbol with a text read
/// exactly once with its type, text and orientation, its box fitting the
/// placed one by `tolerance` pixels; nothing read that was not placed.
inline std::string differences(const std::vector<Symbol>& placed, const std::vector<Symbol>& found, int tolerance,
                               Fit fit = Fit::Box)
{
    auto near = [tolerance, fit](const Symbol& a, const Symbol& b) {
        if (fit == Fit::Within)
            return a.left >= b.left - tolerance && a.top >= b.top - tolerance && a.right <= b.right + tolerance &&
                   a.bottom <= b.bottom + tolerance;
        return std::abs(a.left - b.left) <= tolerance && std::abs(a.top - b.top) <= tolerance &&
               std::abs(a.right - b.right) <= tolerance && std::abs(a.bottom - b.bottom) <= tolerance;
    };
    std::string report;
    std::vector<bool> matched(found.size(), false);
    for (const Symbol& p : placed)
    {
        if (p.text.empty())
            continue;
        int reads = 0;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i].type == p.type && found[i].text == p.text && near(found[i], p))
            {
                ++reads;
                matched[i] = true;
                if (found[i].orientation != p.orientation)
                    report += "orientation " + std::to_string(found[i].orientation) + " for " + describe(p) + "\n";
            }
        if (reads != 1)
            report += "read " + std::to_string(reads) + " times: " + describe(p) + "\n";
    }
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!matched[i])
            report += "not placed: " + describe(found[i]) + "\n";
    return report;
}
} // namespace barcodepages
