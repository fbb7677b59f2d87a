// The imaging library's own time for the work the agent does on its road, as
// the reference the agent load benchmark (bench/agent_load.py) divides by.
//
//   agent_road_reference import <file> <rounds>
//       opens <file>, takes its first image and stores it as a TIFF with the
//       default compression (LZW for colour and grey): what an import with
//       page splitting does with the decoded file.
//   agent_road_reference step <file> <rotation> <compression> <rounds>
//       opens <file>, takes its first image, turns it with the
//       "transformation" filter and stores it as a TIFF with <compression>:
//       one step of an image chain ("getimageid" with "rotation").
//
// A first round runs unmeasured (the library's first use pays for loading
// codecs and growing the heap). Prints one line of JSON: the median and the
// fastest of the measured rounds in milliseconds, the mean processor time of
// the measured rounds (the process's, all threads, user and system) in
// milliseconds, and for "step" also the median of the filter and store alone
// (the part after the decode). Each round writes into a temporary file that is removed
// at the end; the first round's output is checked to be a readable image of
// the expected size, so that a round cannot time a no-op.
#include "WsxImaging/Filters/FilterCatalog.h"
#include "WsxImaging/WsxImageStorage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time this process has used, in milliseconds.
double processorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::shared_ptr<wsximaging::WsxImage> loadFirst(const std::string& path)
{
    auto storage = wsximaging::WsxImageStorage::open(path);
    auto image = storage->getImage(0);
    storage->close();
    return image;
}

void store(const std::string& path, const std::shared_ptr<wsximaging::WsxImage>& image, Compression compression)
{
    auto storage = wsximaging::WsxImageStorage::create(path, FileTypeTiff, 1);
    storage->append(image, compression);
    storage->close();
}

void checkOutput(const std::string& path, int width, int height)
{
    const auto info = loadFirst(path)->getImageInfo();
    if (info->width != width || info->height != height)
        throw std::runtime_error("output of unexpected size " + std::to_string(info->width) + " x " +
                                 std::to_string(info->height));
}

int usage()
{
    std::fprintf(stderr, "usage: agent_road_reference import <file> <rounds>\n"
                         "       agent_road_reference step <file> <rotation> <compression> <rounds>\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    const std::string input = argv[2];
    const std::string output =
        (std::filesystem::temp_directory_path() / ("agent-road-" + std::to_string(getpid()) + ".tif")).string();
    try
    {
        std::vector<double> total;
        std::vector<double> afterDecode;
        double processor = 0;
        if (mode == "import" && argc == 4)
        {
            const int rounds = std::max(1, std::atoi(argv[3]));
            for (int round = 0; round <= rounds; ++round)
            {
                const auto start = Clock::now();
                const double startProcessor = processorMilliseconds();
                auto image = loadFirst(input);
                store(output, image, CompressionDefault);
                if (round > 0)
                {
                    total.push_back(millisecondsSince(start));
                    processor += processorMilliseconds() - startProcessor;
                }
                else
                    checkOutput(output, image->getImageInfo()->width, image->getImageInfo()->height);
            }
        }
        else if (mode == "step" && argc == 6)
        {
            const std::string rotation = argv[3];
            const auto compression = static_cast<Compression>(std::atoi(argv[4]));
            const int rounds = std::max(1, std::atoi(argv[5]));
            const auto& factories = wsximaging::builtFilterFactories();
            for (int round = 0; round <= rounds; ++round)
            {
                const auto start = Clock::now();
                const double startProcessor = processorMilliseconds();
                auto image = loadFirst(input);
                const auto decoded = Clock::now();
                auto filter = factories.at("transformation")(
                    std::map<std::string, std::string>{{"width", ""}, {"height", ""}, {"rotation", rotation}});
                WsxImageFilter::Results results;
                auto turned = filter->run(image, results);
                store(output, turned, compression);
                if (round > 0)
                {
                    total.push_back(millisecondsSince(start));
                    afterDecode.push_back(millisecondsSince(decoded));
                    processor += processorMilliseconds() - startProcessor;
                }
                else
                {
                    checkOutput(output, turned->getImageInfo()->width, turned->getImageInfo()->height);
                }
            }
        }
        else
        {
            return usage();
        }
        std::filesystem::remove(output);
        std::printf("{\"median_ms\": %.2f, \"fastest_ms\": %.2f, \"processor_mean_ms\": %.2f", median(total),
                    *std::min_element(total.begin(), total.end()), processor / static_cast<double>(total.size()));
        if (!afterDecode.empty())
            std::printf(", \"after_decode_median_ms\": %.2f", median(afterDecode));
        std::printf("}\n");
        return 0;
    }
    catch (const std::exception& e)
    {
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        std::fprintf(stderr, "agent_road_reference: %s\n", e.what());
        return 1;
    }
}
