// The payload codec of the window helper's protocol; compiled into the agent
// and into the helper.
#include "Platform/Host/Ui/WindowProtocol.h"

namespace platform
{
namespace windowwire
{
namespace
{
void writeNames(WireWriter& writer, const std::vector<std::string>& names)
{
    writer.u32(static_cast<std::uint32_t>(names.size()));
    for (const auto& name : names)
        writer.text(name);
}

std::vector<std::string> readNames(WireReader& reader)
{
    std::vector<std::string> names(reader.count());
    for (auto& name : names)
        name = reader.text();
    return names;
}
} // namespace

std::vector<std::uint8_t> encodePrompt(const PromptRequest& request)
{
    WireWriter writer;
    writer.text(request.message).text(request.details).u32(request.offerAlwaysAllow ? 1 : 0);
    return writer.payload();
}

PromptRequest decodePrompt(const std::vector<std::uint8_t>& payload)
{
    WireReader reader(payload);
    PromptRequest request;
    request.message = reader.text();
    request.details = reader.text();
    request.offerAlwaysAllow = reader.u32() != 0;
    return request;
}

std::vector<std::uint8_t> encodeNames(const std::vector<std::string>& names)
{
    WireWriter writer;
    writeNames(writer, names);
    return writer.payload();
}

std::vector<std::string> decodeNames(const std::vector<std::uint8_t>& payload)
{
    WireReader reader(payload);
    return readNames(reader);
}

std::vector<std::uint8_t> encodeLists(const std::vector<ChoiceList>& lists)
{
    WireWriter writer;
    writer.u32(static_cast<std::uint32_t>(lists.size()));
    for (const auto& list : lists)
    {
        writeNames(writer, list.entries);
        writer.i32(list.current ? static_cast<std::int32_t>(*list.current) : -1);
    }
    return writer.payload();
}

std::vector<ChoiceList> decodeLists(const std::vector<std::uint8_t>& payload)
{
    WireReader reader(payload);
    std::vector<ChoiceList> lists(reader.count());
    for (auto& list : lists)
    {
        list.entries = readNames(reader);
        const std::int32_t current = reader.i32();
        if (current >= 0 && static_cast<std::size_t>(current) < list.entries.size())
            list.current = static_cast<std::size_t>(current);
    }
    return lists;
}
} // namespace windowwire
} // namespace platform
