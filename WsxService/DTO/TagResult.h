// The reply of "gettag": one scanner tag with its value and choices.
#pragma once

#include "WsxService/DTO/Result.h"
#include "WsxService/Scan/Tag.h"

#include <memory>

namespace wsxcommunication
{
class TagResult : public Result
{
public:
    TagResult() = default;
    TagResult(const TagResult&) = default;

    /// Replaces the held tag (an empty pointer: no tag).
    void setTag(std::shared_ptr<wsxscanning::Tag> tag);

    /// Reads the envelope, then a new tag of "TagID" and "TagType" whose value
    /// is read from "Value"; the tag read back holds no choices.
    void fromJson(web::json::value value) override;
    /// The envelope, and the tag's members at this moment when a tag is held.
    web::json::value toJson() const override;

    const std::string m_TagIDKey = "TagID";
    const std::string m_TagTypeKey = "TagType";
    const std::string m_ValueKey = "Value";
    const std::string m_ChoicesKey = "Choices";

    std::shared_ptr<wsxscanning::Tag> m_Tag;
};
} // namespace wsxcommunication
