#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"

#include "WsxImaging/BarcodeEngines/BarcodeEngineFactory.h"
#include "WsxImaging/Filters/ValueAccessor.h"

namespace wsximaging
{
BarcodeDetectionImageFilter::BarcodeDetectionImageFilter(const std::string& name) : WsxImageFilter(name)
{
    initDefaultSettings();
}

BarcodeDetectionImageFilter::BarcodeDetectionImageFilter(const std::string& name, const Settings& settings)
    : WsxImageFilter(name)
{
    initSettings(settings);
}

void BarcodeDetectionImageFilter::initDefaultSettings()
{
    m_Confidence = 50;
    m_Symbologies = {-1};
}

void BarcodeDetectionImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    m_Confidence = accessor.getValue(m_ConfidenceKey, 50, [](const int& v) { return v >= 0 && v <= 100; });
    m_Symbologies =
        accessor.getVectorValue(m_SymbologiesKey, {-1}, [](const std::vector<int>& v) { return !v.empty(); });
}

bool BarcodeDetectionImageFilter::emptySettings() const
{
    return false;
}

std::shared_ptr<WsxImage> BarcodeDetectionImageFilter::run(std::shared_ptr<WsxImage> image, Results& results)
{
    std::vector<BarcodeType> types;
    for (int value : m_Symbologies)
        types.push_back(static_cast<BarcodeType>(value));
    const auto engine = barcode::BarcodeEngineFactory::getBarcodeEngineForTypes(types);
    if (!engine)
    {
        results[m_ResultKey] = "Unsupported barcode type(s)";
        return image;
    }
    results[m_ResultKey] = createJsonStringResult(engine->readBarcodes(image));
    return image;
}

std::string BarcodeDetectionImageFilter::createJsonStringResult(const barcode::BarcodeInfos& results) const
{
    std::string json = "[";
    bool first = true;
    for (const auto& info : results)
    {
        if (!info || info->confidence < m_Confidence)
            continue;
        if (!first)
            json += ", ";
        json += info->toJsonString();
        first = false;
    }
    return json + "]";
}

WsxImageFilter::Settings BarcodeDetectionImageFilter::getDefaultSettings()
{
    std::vector<int> all;
    for (BarcodeType type : barcode::BarcodeEngineFactory::getSupportedBarcodeTypes())
        all.push_back(int(type));
    return {{m_SymbologiesKey, ValueAccessor::vector2string(all, ",")}, {m_ConfidenceKey, "50"}};
}
} // namespace wsximaging
