// Writes the generated A4 barcode page for the end-to-end barcode test, which
// has no barcode writer of its own: a binary PGM of the page, followed by one
// text line per placed symbol ("type x y width height text").
#include "tests/WsxImaging/Filters/BarcodePage.h"

#include <cstdio>

using testimages::BarcodePage;
using testimages::PlacedSymbol;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.pgm>\n", argv[0]);
        return 2;
    }
    const BarcodePage page = BarcodePage::a4();
    const auto bitmap = page.bitmap();
    FILE* file = std::fopen(argv[1], "wb");
    if (!file)
        return 1;
    std::fprintf(file, "P5\n%zu %zu\n255\n", bitmap->getWidth(), bitmap->getHeight());
    for (std::size_t y = 0; y < bitmap->getHeight(); ++y)
        std::fwrite(bitmap->getRow(y), 1, bitmap->getWidth(), file);
    for (const PlacedSymbol& s : page.symbols())
        std::fprintf(file, "%d %d %d %d %d %s\n", s.type, s.x, s.y, s.width, s.height, s.text.c_str());
    return std::fclose(file) == 0 ? 0 : 1;
}
