// Page data of an image: barcodes, endorser strings, flags and its place in
// the job. The service fills only "PageSide" and "SheetNumber".
#pragma once

#include "WsxService/DTO/Dto.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace wsxcommunication
{
// One barcode entry of the page data.
class Barcode : private Dto
{
public:
    /// Reads "Type", "Text", "PosX", "PosY", "Width", "Height", "Orientation".
    explicit Barcode(const web::json::value& value);

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;
    using Dto::toJsonString;

    /// Equal when all seven values are equal.
    virtual bool operator==(const Barcode& other) const;

    const std::string m_TypeKey = "Type";
    const std::string m_TextKey = "Text";
    const std::string m_PosXKey = "PosX";
    const std::string m_PosYKey = "PosY";
    const std::string m_WidthKey = "Width";
    const std::string m_HeightKey = "Height";
    const std::string m_OrientationKey = "Orientation";

    std::int32_t m_Type = 0; // the barcode's type number
    std::string m_Text;      // the decoded content
    std::int32_t m_PosX = 0;
    std::int32_t m_PosY = 0;
    std::int32_t m_Width = 0;
    std::int32_t m_Height = 0;
    std::int32_t m_Orientation = 0;
};

// One endorser entry of the page data.
class EndorserInformation : private Dto
{
public:
    /// Reads "ID" then "LastEndorserString".
    explicit EndorserInformation(const web::json::value& value);

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;
    using Dto::toJsonString;

    /// Equal when both values are equal.
    virtual bool operator==(const EndorserInformation& other) const;

    const std::string m_IDKey = "ID";
    const std::string m_LastEndorserStringKey = "LastEndorserString";

    std::int32_t m_ID = 0;
    std::string m_LastEndorserString;
};

class MetaData : private Dto
{
public:
    MetaData() = default;
    MetaData(const MetaData&) = default;

    /// Reads "Barcodes", "EndorserStrings", the two flags and the three integers;
    /// the new lists replace the old ones.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;
    using Dto::toJsonString;

    /// Equal when the flags, the integers and the entries (pairwise, in order) are equal.
    virtual bool operator==(const MetaData& other) const;

    const std::string m_BarcodesKey = "Barcodes";
    const std::string m_EndorserStringsKey = "EndorserStrings";
    const std::string m_BlankPageKey = "BlankPage";
    const std::string m_HardwareJobSeparatorKey = "HardwareJobSeparator";
    const std::string m_PageSideKey = "PageSide";
    const std::string m_SheetNumberKey = "SheetNumber";
    const std::string m_StreamIDKey = "StreamID";

    std::vector<std::shared_ptr<Barcode>> m_Barcodes;
    std::vector<std::shared_ptr<EndorserInformation>> m_EndorserStrings;
    bool m_BlankPage = false;
    bool m_HardwareJobSeparator = false;
    std::int32_t m_PageSide = 0;     // 1 for the even-numbered pages of a duplex scan
    std::int32_t m_SheetNumber = -1; // the index of the image's chain in its job
    std::int32_t m_StreamID = -1;
};
} // namespace wsxcommunication
