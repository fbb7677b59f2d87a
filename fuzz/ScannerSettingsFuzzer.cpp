// The scanner settings string of "setscannersettings", sent in chunks: every
// line of the input but the last is added, the last completes it. Each entry
// that reaches the scanner must write itself out again; the settings string
// of the tags applied is built as "getscannersettings" builds it.
#include "WsxService/Session/ScannerSettingsManager.h"
#include "tests/support/IdleCapture.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace
{
// A scanner that takes every tag.
class RecordingCapture final : public IdleCapture
{
public:
    std::string getCurrentScanner() override { return "fuzz"; }
    std::shared_ptr<wsxscanning::Tag> getTag(int) override { return nullptr; }
    void setTag(std::shared_ptr<wsxscanning::Tag> tag) override
    {
        if (!tag)
            std::abort();
        tag->toString();
        applied.push_back(std::move(tag));
    }

    std::vector<std::shared_ptr<wsxscanning::Tag>> applied;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto capture = std::make_shared<RecordingCapture>();
    ScannerSettingsManager manager(capture);
    try
    {
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
        {
            manager.add(text.substr(start, end - start));
            start = end + 1;
        }
        manager.complete(text.substr(start));
    }
    catch (const std::exception&)
    {
        // Refused: -31 for an overlong string, the conversion's text for a bad number.
    }
    manager.getSettings(std::string(), [&](const std::vector<int>&) {
        std::vector<std::shared_ptr<wsxcommunication::TagResult>> results;
        for (const auto& tag : capture->applied)
        {
            auto result = std::make_shared<wsxcommunication::TagResult>();
            result->setTag(tag);
            results.push_back(result);
        }
        return results;
    });
    return 0;
}
