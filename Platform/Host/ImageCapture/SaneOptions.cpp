#include "Platform/Host/ImageCapture/SaneOptions.h"

#include "InternalCommon/Tracer.h"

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

SaneOptions::SaneOptions(SANE_Handle handle) : m_Handle(handle)
{
    reload();
}

void SaneOptions::reload()
{
    m_Options.clear();
    SANE_Int count = 0;
    if (sane_control_option(m_Handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return;
    for (SANE_Int i = 1; i < count; ++i)
    {
        const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(m_Handle, i);
        if (!descriptor || !descriptor->name || !*descriptor->name || descriptor->type == SANE_TYPE_GROUP)
            continue;
        SaneOption option;
        option.index = i;
        option.name = descriptor->name;
        option.type = descriptor->type;
        option.unit = descriptor->unit;
        option.size = descriptor->size;
        option.cap = descriptor->cap;
        option.constraintType = descriptor->constraint_type;
        switch (descriptor->constraint_type)
        {
        case SANE_CONSTRAINT_STRING_LIST:
            for (const SANE_String_Const* s = descriptor->constraint.string_list; s && *s; ++s)
                option.stringList.emplace_back(*s);
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            if (descriptor->constraint.word_list)
                for (SANE_Int k = 1; k <= descriptor->constraint.word_list[0]; ++k)
                    option.numberList.push_back(wordToNumber(option.type, descriptor->constraint.word_list[k]));
            break;
        case SANE_CONSTRAINT_RANGE:
            if (descriptor->constraint.range)
            {
                option.rangeMin = wordToNumber(option.type, descriptor->constraint.range->min);
                option.rangeMax = wordToNumber(option.type, descriptor->constraint.range->max);
                option.rangeQuant = wordToNumber(option.type, descriptor->constraint.range->quant);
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

std::optional<double> SaneOptions::getNumber(const std::string& name) const
{
    const SaneOption* option = findActive(name);
    if (!option || !option->isNumber() || !(option->cap & SANE_CAP_SOFT_DETECT) || option->size < 1)
        return std::nullopt;
    std::vector<SANE_Word> words(static_cast<std::size_t>(option->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(m_Handle, option->index, SANE_ACTION_GET_VALUE, words.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return std::nullopt;
    return wordToNumber(option->type, words[0]);
}

std::optional<std::string> SaneOptions::getString(const std::string& name) const
{
    const SaneOption* option = findActive(name);
    if (!option || option->type != SANE_TYPE_STRING || !(option->cap & SANE_CAP_SOFT_DETECT) || option->size < 1)
        return std::nullopt;
    std::vector<char> text(static_cast<std::size_t>(option->size) + 1, '\0');
    if (sane_control_option(m_Handle, option->index, SANE_ACTION_GET_VALUE, text.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return std::nullopt;
    return std::string(text.data());
}

std::optional<bool> SaneOptions::getBool(const std::string& name) const
{
    const SaneOption* option = findActive(name);
    if (!option || option->type != SANE_TYPE_BOOL || !(option->cap & SANE_CAP_SOFT_DETECT))
        return std::nullopt;
    SANE_Bool value = SANE_FALSE;
    if (sane_control_option(m_Handle, option->index, SANE_ACTION_GET_VALUE, &value, nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    return value == SANE_TRUE;
}

bool SaneOptions::write(const SaneOption& option, void* value)
{
    SANE_Int info = 0;
    const SANE_Status status = sane_control_option(m_Handle, option.index, SANE_ACTION_SET_VALUE, value, &info);
    if (status != SANE_STATUS_GOOD)
    {
        Tracer::getInstance().traceEvent(Tracer::warning, "Scanner: option " + option.name + " not set: " +
                                                              sane_strstatus(status));
        return false;
    }
    if (info & (SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS | SANE_INFO_INEXACT))
        m_Changed = true;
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
    SANE_Word word = numberToWord(option->type, value);
    return write(*option, &word);
}

bool SaneOptions::setString(const std::string& name, const std::string& value)
{
    const SaneOption* option = findActive(name);
    if (!option || !option->isSettable() || option->type != SANE_TYPE_STRING || option->size < 1)
        return false;
    std::vector<char> text(std::max<std::size_t>(static_cast<std::size_t>(option->size), value.size() + 1), '\0');
    std::memcpy(text.data(), value.data(), value.size());
    if (value.size() + 1 > static_cast<std::size_t>(option->size))
        return false; // longer than the backend's buffer
    return write(*option, text.data());
}

bool SaneOptions::setBool(const std::string& name, bool value)
{
    const SaneOption* option = findActive(name);
    if (!option || !option->isSettable() || option->type != SANE_TYPE_BOOL)
        return false;
    SANE_Bool word = value ? SANE_TRUE : SANE_FALSE;
    return write(*option, &word);
}

bool SaneOptions::takeChanged()
{
    const bool changed = m_Changed;
    m_Changed = false;
    return changed;
}
} // namespace platform
