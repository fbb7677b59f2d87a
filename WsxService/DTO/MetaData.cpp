#include "WsxService/DTO/MetaData.h"

#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
namespace
{
// Equal in count and pairwise equal in order.
template <typename T>
bool sameEntries(const std::vector<std::shared_ptr<T>>& left, const std::vector<std::shared_ptr<T>>& right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (!(*left[i] == *right[i]))
            return false;
    return true;
}
} // namespace

Barcode::Barcode(const web::json::value& value)
{
    fromJson(value);
}

void Barcode::fromJson(web::json::value value)
{
    m_Type = asInteger(value[m_TypeKey]);
    m_Text = value[m_TextKey].as_string();
    m_PosX = asInteger(value[m_PosXKey]);
    m_PosY = asInteger(value[m_PosYKey]);
    m_Width = asInteger(value[m_WidthKey]);
    m_Height = asInteger(value[m_HeightKey]);
    m_Orientation = asInteger(value[m_OrientationKey]);
}

web::json::value Barcode::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_TypeKey] = web::json::value::number(m_Type);
    json[m_TextKey] = web::json::value::string(m_Text);
    json[m_PosXKey] = web::json::value::number(m_PosX);
    json[m_PosYKey] = web::json::value::number(m_PosY);
    json[m_WidthKey] = web::json::value::number(m_Width);
    json[m_HeightKey] = web::json::value::number(m_Height);
    json[m_OrientationKey] = web::json::value::number(m_Orientation);
    return json;
}

bool Barcode::operator==(const Barcode& other) const
{
    return m_Type == other.m_Type && m_Text == other.m_Text && m_PosX == other.m_PosX && m_PosY == other.m_PosY &&
           m_Width == other.m_Width && m_Height == other.m_Height && m_Orientation == other.m_Orientation;
}

EndorserInformation::EndorserInformation(const web::json::value& value)
{
    fromJson(value);
}

void EndorserInformation::fromJson(web::json::value value)
{
    m_ID = asInteger(value[m_IDKey]);
    m_LastEndorserString = value[m_LastEndorserStringKey].as_string();
}

web::json::value EndorserInformation::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_IDKey] = web::json::value::number(m_ID);
    json[m_LastEndorserStringKey] = web::json::value::string(m_LastEndorserString);
    return json;
}

bool EndorserInformation::operator==(const EndorserInformation& other) const
{
    return m_ID == other.m_ID && m_LastEndorserString == other.m_LastEndorserString;
}

void MetaData::fromJson(web::json::value value)
{
    m_Barcodes = jsonArray2Array<std::shared_ptr<Barcode>>(
        value[m_BarcodesKey].as_array(), [](web::json::value& item) { return std::make_shared<Barcode>(item); });
    m_EndorserStrings = jsonArray2Array<std::shared_ptr<EndorserInformation>>(
        value[m_EndorserStringsKey].as_array(),
        [](web::json::value& item) { return std::make_shared<EndorserInformation>(item); });
    m_BlankPage = value[m_BlankPageKey].as_bool();
    m_HardwareJobSeparator = value[m_HardwareJobSeparatorKey].as_bool();
    m_PageSide = asInteger(value[m_PageSideKey]);
    m_SheetNumber = asInteger(value[m_SheetNumberKey]);
    m_StreamID = asInteger(value[m_StreamIDKey]);
}

web::json::value MetaData::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_BarcodesKey] = array2JsonArray<std::shared_ptr<Barcode>>(
        m_Barcodes, [](const std::shared_ptr<Barcode>& barcode) { return barcode->toJson(); });
    json[m_EndorserStringsKey] = array2JsonArray<std::shared_ptr<EndorserInformation>>(
        m_EndorserStrings, [](const std::shared_ptr<EndorserInformation>& entry) { return entry->toJson(); });
    json[m_BlankPageKey] = web::json::value::boolean(m_BlankPage);
    json[m_HardwareJobSeparatorKey] = web::json::value::boolean(m_HardwareJobSeparator);
    json[m_PageSideKey] = web::json::value::number(m_PageSide);
    json[m_SheetNumberKey] = web::json::value::number(m_SheetNumber);
    json[m_StreamIDKey] = web::json::value::number(m_StreamID);
    return json;
}

bool MetaData::operator==(const MetaData& other) const
{
    return m_BlankPage == other.m_BlankPage && m_HardwareJobSeparator == other.m_HardwareJobSeparator &&
           m_PageSide == other.m_PageSide && m_SheetNumber == other.m_SheetNumber && m_StreamID == other.m_StreamID &&
           sameEntries(m_Barcodes, other.m_Barcodes) && sameEntries(m_EndorserStrings, other.m_EndorserStrings);
}
} // namespace wsxcommunication
