/*
 *  PageParams.cpp
 *
 *  The page behind the untyped pointer the analysis is handed.
 *
 *      VexAQAFillPageParams()   size and resolutions of an ImageRuns
 *      pageOf()                 the ImageRuns itself (PageAccess.h)
 */
#include "WsxImaging/vexaqa/PageAccess.h"
#include "WsxImaging/vexaqa/VexAQA.h"

namespace vexaqa
{
wsximaging::ImageRuns* pageOf(void* runs)
{
    return static_cast<wsximaging::ImageRuns*>(runs);
}
} // namespace vexaqa

/*!
 *  VexAQAFillPageParams()
 *
 *      runs     an ImageRuns
 *      params   out: width, height, horizontal and vertical resolution
 *
 *  Return: 0; -2 when either argument is missing.
 */
int32_t VexAQAFillPageParams(void* runs, VexPageParamsStruct* params)
{
    wsximaging::ImageRuns* page = vexaqa::pageOf(runs);
    if (!page || !params)
        return VEX_AQA_MISSING;
    params->width = page->getWidth();
    params->height = page->getHeight();
    params->xResolution = page->getXResolution();
    params->yResolution = page->getYResolution();
    return VEX_AQA_OK;
}
