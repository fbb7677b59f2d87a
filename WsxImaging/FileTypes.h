// File types and compressions as the web API and the storage number them.
#pragma once

enum FileType : int
{
    FileTypeNone = 0,           // none given: treated as TIFF
    FileTypeTiff = 0x30000,     // 196608
    FileTypeBmp = 0x60000,      // 393216
    FileTypeGif = 0x80000,      // 524288
    FileTypeJpeg = 0xb0000,     // 720896
    FileTypePdf = 0x100000,     // 1048576
    FileTypePng = 0x130000,     // 1245184
    FileTypeJpeg2000 = 0x140000 // 1310720
};

enum Compression : int
{
    CompressionDefault = 0, // the storage chooses per file type
    CompressionNone = 1,
    CompressionCcittG4 = 4,
    CompressionLzw = 5,
    CompressionJpeg = 6,
    CompressionJpeg2000 = 50016
};
