// Symbols as zint encodes them, read from its --dump output (one line of
// hexadecimal digits a row of modules): the module pattern of a linear
// symbol, the bars of a 4-state one, POSTNET's full and short bars.
#pragma once

#include "WsxImaging/BarcodeEngines/FourStateBars.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace zintdump
{
/// The rows of modules ('1' dark) zint writes for `arguments` (its options
/// after -b, e.g. "MSI_PLESSEY -d 1234 --vers=1"); empty when zint refuses.
inline std::vector<std::string> rows(const std::string& arguments)
{
    std::string output;
    if (FILE* pipe = popen(("zint --dump -b " + arguments + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    std::vector<std::string> result;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        std::string bits;
        for (char c : line)
        {
            if (c == ' ')
                continue;
            const int value = std::stoi(std::string(1, c), nullptr, 16);
            for (int b = 3; b >= 0; --b)
                bits += char('0' + ((value >> b) & 1));
        }
        if (!bits.empty())
            result.push_back(bits);
    }
    return result;
}

/// The modules of a linear symbol, trailing light padding removed.
inline std::string modules(const std::string& arguments)
{
    std::vector<std::string> all = rows(arguments);
    EXPECT_EQ(all.size(), 1u) << arguments;
    if (all.empty())
        return {};
    std::string pattern = all[0];
    pattern.erase(pattern.find_last_of('1') + 1);
    return pattern;
}

/// The bars of a 4-state symbol (rows: ascenders, trackers, descenders; a
/// bar every second module).
inline std::vector<wsximaging::barcode::BarState> fourStateBars(const std::string& arguments)
{
    const std::vector<std::string> all = rows(arguments);
    EXPECT_EQ(all.size(), 3u) << arguments;
    std::vector<wsximaging::barcode::BarState> bars;
    if (all.size() != 3)
        return bars;
    const std::size_t used = all[1].find_last_of('1') + 1;
    for (std::size_t m = 0; m < used; m += 2)
        bars.push_back(wsximaging::barcode::barState(all[0][m] == '1', all[2][m] == '1'));
    return bars;
}
/// POSTNET's bars for `digits` as zint writes them: true for a full bar.
inline std::vector<bool> postnetBars(const std::string& digits)
{
    // POSTNET rows: full bars on the first, every bar on the second.
    const std::vector<std::string> lines = rows("POSTNET -d " + digits);
    EXPECT_EQ(lines.size(), 2u);
    std::vector<bool> full;
    const std::size_t used = lines.size() < 2 ? 0 : lines[1].find_last_of('1') + 1;
    for (std::size_t m = 0; m < used; m += 2)
        full.push_back(lines[0][m] == '1');
    return full;
}
} // namespace zintdump
