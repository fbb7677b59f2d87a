// Prints Leptonica's skew (pixFindSkew, degrees; clockwise pages measure
// negative) of the central part of an image file, binarised at half grey.
// The central part keeps corners that a turn filled out of the measure.
// Usage: measure_skew FILE [PERCENT]  (the kept middle, 60 by default)
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: measure_skew FILE [PERCENT]\n");
        return 2;
    }
    const int percent = argc > 2 ? std::atoi(argv[2]) : 60;
    setMsgSeverity(L_SEVERITY_ERROR);
    PIX* page = pixRead(argv[1]);
    if (!page)
        return 2;
    PIX* bitonal = pixConvertTo1(page, 128);
    const int width = pixGetWidth(bitonal), height = pixGetHeight(bitonal);
    BOX* middle = boxCreate(width * (100 - percent) / 200, height * (100 - percent) / 200, width * percent / 100,
                            height * percent / 100);
    PIX* part = pixClipRectangle(bitonal, middle, nullptr);
    l_float32 angle = 0, confidence = 0;
    const int failed = pixFindSkew(part, &angle, &confidence);
    std::printf("%.3f %.2f\n", angle, confidence);
    boxDestroy(&middle);
    pixDestroy(&part);
    pixDestroy(&bitonal);
    pixDestroy(&page);
    return failed ? 1 : 0;
}
