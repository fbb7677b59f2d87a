#include "Platform/Host/ImageCapture/SaneOptions.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/CaptureErrors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform
{
namespace
{
double wordToNumber(SANE_Value_Type type, SANE_Word word)
{
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

SANE_Word numberToWord(SANE_Value_Type type, double value)
{
    if (type == SANE_TYPE_FIXED)
        return SANE_FIX(value);
    return static_cast<SANE_Word>(std::lround(value));
}
} // namespace

SaneOptions::SaneOptions(RemoteSaneDevice& device) : m_Device(device)
{
    reload();
}

void SaneOptions::reload()
{
    m_Options.clear();
    for (const auto& record : m_Device.descriptors())
    {
        // A descriptor of a kind SANE does not define (a backend whose peer
        // broke off may hand out anything) is left out like a group.
        if (record.name.empty() || record.type < SANE_TYPE_BOOL || record.type >= SANE_TYPE_GROUP)
            continue;
        SaneOption option;
        option.index = record.index;
        option.name = record.name;
        option.type = static_cast<SANE_Value_Type>(record.type);
        option.unit = record.unit >= SANE_UNIT_NONE && record.unit <= SANE_UNIT_MICROSECOND
                          ? static_cast<SANE_Unit>(record.unit)
                          : SANE_UNIT_NONE;
        option.size = record.size;
        option.cap = record.cap;
        option.constraintType =
            record.constraintType >= SANE_CONSTRAINT_NONE && record.constraintType <= SANE_CONSTRAINT_STRING_LIST
                ? static_cast<SANE_Constraint_Type>(record.constraintType)
                : SANE_CONSTRAINT_NONE;
        switch (option.constraintType)
        {
        case SANE_CONSTRAINT_STRING_LIST:
            option.stringList = record.strings;
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            for (SANE_Word word : record.words)
                option.numberList.push_back(wordToNumber(option.type, word));
            break;
        case SANE_CONSTRAINT_RANGE:
            if (record.words.size() == 3)
            {
                option.rangeMin = wordToNumber(option.type, record.words[0]);
                option.rangeMax = wordToNumber(option.type, record.words[1]);
                option.rangeQuant = wordToNumber(option.type, record.words[2]);
            }
            break;
        default:
            break;
        }
        m_Options.emplace(option.name, std::move(option));
    }
}

const SaneOption* SaneOptions::find(const std::string& name) const
{
    auto found = m_Options.find(name);
    return found == m_Options.end() ? nullptr : &found->second;
}

const SaneOption* SaneOptions::findActive(const std::string& name) const
{
    const SaneOption* option = find(name);
    return option && option->isActive() ? option : nullptr;
}

std::optional<std::vector<std::uint8_t>> SaneOptions::read(const SaneOption& option) const
{
    if (!(option.cap & SANE_CAP_SOFT_DETECT) || option.size < 1)
        return std::nullopt;
    std::vector<std::uint8_t> value;
    if (m_Device.getValue(option.index, value) != SANE_STATUS_GOOD || value.empty())
        return std::nullopt;
    return value;
}

std::optional<double> SaneOptions::getNumber(const std::string& name) const
{
    const SaneOption* option = findActive(name);
    if (!option || !option->isNumber())
        return std::nullopt;
    auto value = read(*option);
    if (!value || value->size() < sizeof(SANE_Word))
        return std::nullopt;
    SANE_Word word;
    std::memcpy(&word, value->data(), sizeof word);
    return wordToNumber(option->type, word);
}

std::optional<std::string> SaneOptions::getString(const std::string& name) const
{
    const SaneOption* option = findActive(name);
    if (!option || option->type != SANE_TYPE_STRING)
        return std::nullopt;
    auto value = read(*option);
    if (!value)
        return std::nullopt;
    const auto end = std::find(value->begin(), value->end(), '\0');
    return std::string(value->begin(), end);
}

std::optional<bool> SaneOptions::getBool(const std::string& name) const
{
    const SaneOption* option = findActive(name);
    if (!option || option->type != SANE_TYPE_BOOL)
        return std::nullopt;
    auto value = read(*option);
    if (!value || value->size() < sizeof(SANE_Bool))
        return std::nullopt;
    SANE_Bool flag;
    std::memcpy(&flag, value->data(), sizeof flag);
    return flag == SANE_TRUE;
}

bool SaneOptions::write(const SaneOption& option, std::vector<std::uint8_t> value)
{
    SANE_Int info = 0;
    const SANE_Status status = m_Device.setValue(option.index, value, info);
    if (status != SANE_STATUS_GOOD)
    {
        Tracer::getInstance().traceEvent(Tracer::warning,
                                         "Scanner: option " + option.name + " not set: " + saneStatusText(status));
        return false;
    }
    if (info & SANE_INFO_RELOAD_OPTIONS)
        reload();
    return true;
}

bool SaneOptions::setNumber(const std::string& name, double value)
{
    const SaneOption* option = findActive(name);
    if (!option || !option->isSettable() || !option->isNumber() || option->size < 1)
        return false;
    // Array options (gamma tables and the like) are not written here; a
    // single value fills the first element of a one-word option only.
    if (static_cast<std::size_t>(option->size) != sizeof(SANE_Word))
        return false;
    const SANE_Word word = numberToWord(option->type, value);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&word);
    return write(*option, std::vector<std::uint8_t>(bytes, bytes + sizeof word));
}

bool SaneOptions::setString(const std::string& name, const std::string& value)
{
    const SaneOption* option = findActive(name);
    if (!option || !option->isSettable() || option->type != SANE_TYPE_STRING || option->size < 1)
        return false;
    if (value.size() + 1 > static_cast<std::size_t>(option->size))
        return false; // longer than the backend's buffer
    std::vector<std::uint8_t> text(static_cast<std::size_t>(option->size), 0);
    std::memcpy(text.data(), value.data(), value.size());
    return write(*option, std::move(text));
}

bool SaneOptions::setBool(const std::string& name, bool value)
{
    const SaneOption* option = findActive(name);
    if (!option || !option->isSettable() || option->type != SANE_TYPE_BOOL)
        return false;
    const SANE_Bool word = value ? SANE_TRUE : SANE_FALSE;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&word);
    return write(*option, std::vector<std::uint8_t>(bytes, bytes + sizeof word));
}
} // namespace platform
