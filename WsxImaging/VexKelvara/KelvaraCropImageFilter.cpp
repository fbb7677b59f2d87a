#include "WsxImaging/VexKelvara/KelvaraCropImageFilter.h"

#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <exception>

void KelvaraCropImageFilterInternal::margins(int& left, int& top, int& right, int& bottom) const
{
    left = m_Settings->left;
    top = m_Settings->top;
    right = m_Settings->symmetric ? m_Settings->left : m_Settings->right;
    bottom = m_Settings->symmetric ? m_Settings->top : m_Settings->bottom;
}

std::shared_ptr<KelvaraImage> KelvaraCropImageFilterInternal::doAutoCrop(const std::shared_ptr<KelvaraImage>& image,
                                                                         kelvara::Results& results) const
{
    kelvara::FilterRun run;
    int left, top, right, bottom;
    margins(left, top, right, bottom);
    tag_MARGINS detected{};
    const int handle = KVR_CropImageEx(image->GetHandle(), left, right, top, bottom, &detected);
    if (handle == KVR_ERR_HANDLE && kelvaraCheck(KVR_GetImageMargins(image->GetHandle(), &detected)) == 0)
    {
        // A white page: nothing to crop to.
        kelvara::writeMargins(results, detected.left, detected.top, detected.right, detected.bottom);
        return nullptr;
    }
    auto cropped = std::make_shared<KelvaraImage>(kelvaraCheck(handle));
    kelvara::writeMargins(results, detected.left, detected.top, detected.right, detected.bottom);
    if (detected.left == 0 && detected.top == 0 && detected.right == 0 && detected.bottom == 0 && left == 0 &&
        top == 0 && right == 0 && bottom == 0)
        return nullptr;
    return cropped;
}

std::shared_ptr<KelvaraImage>
KelvaraCropImageFilterInternal::doFixedCrop(const std::shared_ptr<KelvaraImage>& image) const
{
    const long pageWidth = image->GetWidth(), pageHeight = image->GetHeight();
    const long w = m_Settings->width, h = m_Settings->height;
    if (w == pageWidth && h == pageHeight)
        return nullptr;
    auto place = [](int alignment, long page, long size) -> long {
        if (alignment == 0)
            return (page - size) / 2;
        return alignment == 2 ? page - size : 0;
    };
    const long x = place(m_Settings->horizontalAlignment, pageWidth, w);
    const long y = place(m_Settings->verticalAlignment, pageHeight, h);
    // Sizes beyond an engine image are refused by the margin crop.
    if (w < 1 || h < 1 || w > kKvrMaxSide || h > kKvrMaxSide)
        throw std::exception();
    return kelvara::cropImageWithMargins(image, static_cast<int>(-x), static_cast<int>(-y),
                                         static_cast<int>(x + w - pageWidth), static_cast<int>(y + h - pageHeight));
}

void KelvaraCropImageFilterInternal::doDetectOnly(const std::shared_ptr<KelvaraImage>& image,
                                                  kelvara::Results& results) const
{
    kelvara::FilterRun run;
    tag_MARGINS detected{};
    kelvaraCheck(KVR_GetImageMargins(image->GetHandle(), &detected));
    kelvara::writeMargins(results, detected.left, detected.top, detected.right, detected.bottom);
}

std::shared_ptr<KelvaraImage>
KelvaraCropImageFilterInternal::doCropMargins(const std::shared_ptr<KelvaraImage>& image) const
{
    int left, top, right, bottom;
    margins(left, top, right, bottom);
    return kelvara::cropImageWithMargins(image, left, top, right, bottom);
}

std::shared_ptr<KelvaraImage> KelvaraCropImageFilter::run(const std::shared_ptr<KelvaraImage>& image,
                                                          kelvara::Results& results) const
{
    if (!image)
        throw std::exception();
    const KelvaraCropImageFilterInternal engine(this);
    switch (mode)
    {
    case 0:
        return engine.doAutoCrop(image, results);
    case 1:
        return engine.doFixedCrop(image);
    case 2:
        engine.doDetectOnly(image, results);
        return nullptr;
    case 3:
        return engine.doCropMargins(image);
    default:
        throw std::exception();
    }
}
