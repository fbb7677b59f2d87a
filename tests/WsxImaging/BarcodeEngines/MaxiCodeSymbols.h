// MaxiCode symbols written by zint for the reader's tests: the module grid
// of its hexadecimal dump, and its PNG drawing as a grey bitmap.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeLayout.h"
#include "tests/support/PgmFile.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

namespace maxicodetest
{
/// A symbol as zint's command line takes it.
struct ZintSymbol
{
    int mode = 4;
    std::string primary; ///< modes 2 and 3: postal code, country, class
    std::string data;    ///< with zint's backslash escapes (--esc)
    std::string extra;   ///< further options, e.g. "--eci=26" or "--binary"
};

/// A carrier's mode 2 symbol: postal code, country and class with a
/// transfer-syntax message, and the text the reader gives for it (the
/// carrier fields after the message's header).
inline const ZintSymbol kCarrierSymbol{
    2, "152382802840001",
    "[)>\\R01\\G961Z00004951\\GUPSN\\G06X610\\G159\\G1234567\\G1/1\\G\\GY\\G634 ALPHA DR\\GPITTSBURGH\\GPA\\R\\E", ""};
inline const std::string kCarrierText = "[)>\x1E"
                                        "01\x1D"
                                        "96"
                                        "152382802\x1D"
                                        "840\x1D"
                                        "001\x1D"
                                        "1Z00004951\x1DUPSN\x1D"
                                        "06X610\x1D"
                                        "159\x1D"
                                        "1234567\x1D"
                                        "1/1\x1D\x1DY\x1D"
                                        "634 ALPHA DR\x1DPITTSBURGH\x1DPA\x1E\x04";

inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string zintCommand(const ZintSymbol& s)
{
    std::string command = "zint -b MAXICODE --mode=" + std::to_string(s.mode) + " --esc " + s.extra;
    if (!s.primary.empty())
        command += " --primary=" + quoted(s.primary);
    return command + " -d " + quoted(s.data);
}

inline void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

/// The modules zint writes for `s` (its --dump: one line of hexadecimal
/// digits a row, the leftmost module in the highest bit).
inline wsximaging::barcode::maxicode::ModuleGrid zintGrid(const ZintSymbol& s, const TempDir& dir)
{
    using namespace wsximaging::barcode::maxicode;
    const std::string out = dir.file("dump.txt");
    run(zintCommand(s) + " --dump > " + out);
    std::istringstream lines(readFile(out));
    ModuleGrid grid;
    for (int row = 0; row < kRows; ++row)
    {
        std::string line, hex;
        if (!std::getline(lines, line))
            throw std::runtime_error("short zint dump");
        for (char c : line)
            if (c != ' ')
                hex += c;
        for (int column = 0; column < kColumns; ++column)
        {
            const int digit = std::stoi(hex.substr(std::size_t(column / 4), 1), nullptr, 16);
            grid.setDark(row, column, (digit >> (3 - column % 4)) & 1);
        }
    }
    return grid;
}

/// zint's drawing of `s`, `scale` times its own size (10 pixels a module at
/// scale 1), as a grey bitmap.
inline platform::BitmapRef zintBitmap(const ZintSymbol& s, double scale, const TempDir& dir)
{
    const std::string png = dir.file("symbol.png"), pgm = dir.file("symbol.pgm");
    std::ostringstream scaleText;
    scaleText << scale;
    run(zintCommand(s) + " --scale " + scaleText.str() + " -o " + png + " > /dev/null");
    run("convert " + png + " -colorspace Gray -depth 8 " + pgm);
    return testsupport::readPgm(pgm);
}
} // namespace maxicodetest
