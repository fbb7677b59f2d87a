#include "WsxService/Session/ScannerSettingsManager.h"

#include "InternalCommon/WsxException.h"

#include <stdexcept>

namespace
{
const int kSettingsTags[] = {5940, 1294, 282, 283};
}

ScannerSettingsManager::ScannerSettingsManager(std::shared_ptr<wsxscanning::CaptureInterface> capture)
    : m_Capture(std::move(capture))
{
    if (!m_Capture)
        throw std::invalid_argument("ScannerSettingsManager needs a capture interface");
}

std::string ScannerSettingsManager::getSettings(const std::string&, const TagReader& readTags)
{
    std::string settings = m_StateVerKey + "=2.0+" + m_DriverNameKey + "=WsxForMac+";
    const std::vector<int> numbers(std::begin(kSettingsTags), std::end(kSettingsTags));
    for (const auto& result : readTags(numbers))
        if (result && result->m_Tag)
            settings += result->m_Tag->toString() + "+";
    return settings;
}

std::string ScannerSettingsManager::getSettings()
{
    auto capture = m_Capture;
    return getSettings(std::string(), [capture](const std::vector<int>& numbers) {
        std::vector<std::shared_ptr<wsxcommunication::TagResult>> results;
        for (int number : numbers)
        {
            auto result = std::make_shared<wsxcommunication::TagResult>();
            result->setTag(capture->getTag(number));
            results.push_back(result);
        }
        return results;
    });
}

void ScannerSettingsManager::add(const std::string& text)
{
    if (m_Settings.size() + text.size() > kMaxSettingsLength)
        throw WsxException(WsxException::InvalidArgument, "settings");
    m_Settings += text;
}

void ScannerSettingsManager::complete(const std::string& text)
{
    add(text);
    for (const auto& piece : split(m_Settings, '+'))
    {
        const auto parts = split(piece, '=');
        if (parts.size() != 2)
            continue;
        if (parts[0] == m_StateVerKey || parts[0] == m_DriverNameKey)
            continue;
        m_Capture->setTag(wsxscanning::createTag(parts[0], parts[1]));
    }
}

std::vector<std::string> ScannerSettingsManager::split(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, start))
    {
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

namespace wsxscanning
{
bool is_number(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

TagType getTagType(const std::string& value)
{
    if (value.find('/') != std::string::npos)
        return TagType::Rational;
    return is_number(value) ? TagType::Integer : TagType::String;
}

std::shared_ptr<TagValue> createTagValue(TagType type, const std::string& value)
{
    switch (type)
    {
    case TagType::Integer:
        return std::make_shared<TagValue>(static_cast<std::int32_t>(std::stoi(value)));
    case TagType::String:
        return std::make_shared<TagValue>(value);
    case TagType::Rational:
    {
        const auto parts = ScannerSettingsManager::split(value, '/');
        if (parts.size() < 2)
            throw std::invalid_argument("Rational value without denominator: " + value);
        return std::make_shared<TagValue>(static_cast<std::int32_t>(std::stoi(parts[0])),
                                          static_cast<std::int32_t>(std::stoi(parts[1])), std::string());
    }
    }
    throw WsxException(WsxException::UnknownError);
}

std::shared_ptr<Tag> createTag(const std::string& number, const std::string& value)
{
    const TagType type = getTagType(value);
    auto tag = std::make_shared<Tag>(static_cast<std::int32_t>(std::stoi(number)), type);
    tag->setTagValue(createTagValue(type, value));
    return tag;
}
} // namespace wsxscanning
