// The library's numbers for barcode symbologies, as they travel in the
// barcode filter's "Symbologies" setting and its "Type" results. -1 in a
// setting stands for every symbology.
#pragma once

enum BarcodeType : int
{
    BarcodeTypeAll = -1,
    BarcodeTypeNone = 0,
    BarcodeTypeEan8 = 1,
    BarcodeTypeEan13 = 2,
    BarcodeTypeCode39 = 3,
    BarcodeTypeInterleaved2of5 = 4,
    BarcodeTypeStandard2of5 = 7,
    BarcodeTypePatchCode = 8,
    BarcodeTypeCodabar = 12,
    BarcodeTypeUpcE = 13,
    BarcodeTypeCode93 = 14,
    BarcodeTypeCode128 = 15,
    BarcodeTypePostnet = 16,
    BarcodeTypeUpcA = 18,
    BarcodeTypeEanAddOn2 = 21,
    BarcodeTypeEanAddOn5 = 22,
    BarcodeTypeMsi = 30,
    BarcodeTypePdf417 = 31,
    BarcodeTypeGs1128 = 32,
    BarcodeTypeIndustrial2of5 = 33,
    BarcodeTypePharmacode = 36,
    BarcodeTypeAztec = 37,
    BarcodeTypeDataMatrix = 38,
    BarcodeTypeMaxiCode = 39,
    BarcodeTypeQrCode = 40,
    BarcodeTypeRoyalMail4State = 41,
    BarcodeTypeAustraliaPost4State = 42,
    BarcodeTypeIntelligentMail = 43
};
