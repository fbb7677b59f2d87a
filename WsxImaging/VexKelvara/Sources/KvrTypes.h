/*
 *  KvrTypes.h
 *
 *  Records and result codes of the raster cleanup engine, shared by every
 *  file in this folder and by the engine's public entries (KvrPublic.h).
 *
 *  Pixel layout: 1 bit a pixel, rows top to bottom, the most significant
 *  bit of a byte is the leftmost pixel, 0 is black and 1 is white. A row
 *  holds an even number of bytes; the buffer holds row bytes x column bytes
 *  x 8 bytes, so a quarter turn fits in place. Bits right of the width are
 *  kept white (the padding), so byte-wise scans never see phantom black.
 *
 *  Rectangles and object boxes are inclusive (left, top, right, bottom).
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Results: 0 or a positive handle is success. */
enum KvrResult : int
{
    KVR_OK = 0,
    KVR_ERR_MEMORY = -1,    /* out of memory, or no free region entry */
    KVR_ERR_MISSING = -2,   /* missing record, or no free image slot */
    KVR_ERR_PARAM = -3,     /* bad parameter */
    KVR_ERR_HANDLE = -4,    /* not a live image or region */
    KVR_ERR_CANCELLED = -42 /* the progress callback answered 0 */
};

/* Largest width and height of an engine image. */
constexpr int kKvrMaxSide = 32767;
/* Image handles stay below the first region handle. */
constexpr int kKvrMaxImages = 2000;
constexpr int kKvrFirstRegionHandle = 2001;
constexpr int kKvrMaxRegions = 256;

/* Use word of an image record. */
constexpr std::uint16_t kKvrUseMask = 0x0007;
constexpr std::uint16_t kKvrUseInUse = 1;
constexpr std::uint16_t kKvrUseTempWrite = 2;
constexpr std::uint16_t kKvrUseTempMode3 = 3;
constexpr std::uint16_t kKvrUseIteratorOwned = 0x8000;

/* Flags of an image record that the public flag entries may touch. */
constexpr std::uint8_t kKvrFlagProtected = 0x04;
constexpr std::uint8_t kKvrFlagKeepBlock = 0x08;
constexpr std::uint8_t kKvrPublicFlagMask = 0x0C;

/* Internal image record, one per table slot. */
struct tag__IMAGE
{
    std::uint16_t use;
    std::uint8_t flags;
    std::uint8_t reserved;
    std::int16_t width;
    std::int16_t height;
    std::uint16_t rowBytes;
    std::uint16_t columnBytes;
    std::uint16_t yDpi;
    std::uint16_t xDpi;
    std::uint16_t attribute;
    char name[128];
    std::int64_t counter; /* black pixels seen by an object iterator */
    std::int16_t plan[5]; /* deskew transform plan */
    std::uint8_t planFill;
    std::uint8_t* bits;    /* pixel buffer, owned; null while not allocated */
    std::int64_t compSlot; /* 0 none, else 1..100 in the compression store */
};

/* Public image description. */
struct tag_IMAGE
{
    std::int16_t width;
    std::int16_t height;
    std::int16_t rowBytes;
    std::int16_t yDpi;
    std::int16_t xDpi;
    std::int16_t flags;
    std::int16_t attribute;
    char name[128];
    std::uint8_t reserved[16];
};

struct tag_RECT
{
    std::int16_t left;
    std::int16_t top;
    std::int16_t right;
    std::int16_t bottom;
};

/* Region entry: image handle 0 marks a free entry. */
struct tag_ROI
{
    std::uint16_t image;
    std::uint16_t type; /* 1 rectangle, 2 whole image */
    tag_RECT rect;
};

/* A run of black pixels: first and last pixel (inclusive) and its row (or,
 * in object work, an object index). */
struct tagInterval
{
    std::int32_t first;
    std::int32_t last;
    std::int32_t row;
};

/* A connected black shape as the object iterator hands it out. */
struct tag_OBJECT
{
    std::int16_t left;
    std::int16_t top;
    std::int16_t right;
    std::int16_t bottom;
    std::int64_t pixels;
    std::int64_t runs;
    std::int16_t seedFirst;
    std::int16_t seedRow;
    std::int16_t seedLength;
    std::int16_t oversize; /* 1 too high, 2 too wide, 3 both */
    std::int64_t user;
};

/* Object iterator settings; 0 switches a rule off. Widths and heights are
 * right - left and bottom - top. */
struct tag_OBJSETTINGS
{
    std::int16_t leading;
    std::int16_t unused;
    std::int16_t minRunLength;
    std::int16_t longRunWidth;
    std::int16_t endPieceLength;
    std::int16_t maxWidth;
    std::int16_t maxHeight;
    std::int16_t minWidth;
    std::int16_t minHeight;
    std::int16_t minWidthPlusHeight;
};

/* Margins in pixels; -32000 leaves a side unchanged. */
struct tag_MARGINS
{
    std::int16_t left;
    std::int16_t top;
    std::int16_t right;
    std::int16_t bottom;
};

/* Area types of the area operations. */
constexpr int kKvrAreaRect = 1;
constexpr int kKvrAreaObject = 2;
constexpr int kKvrAreaImage = 4;
constexpr int kKvrAreaSize = 10;

/* Area operation codes. */
constexpr int kKvrOpBlack = 0x01;
constexpr int kKvrOpWhite = 0x02;
constexpr int kKvrOpInvert = 0x04;
constexpr int kKvrOpBlackAnd = 0x08; /* bytes ORed: black only where both are */
constexpr int kKvrOpBlackXor = 0x10; /* bytes XNORed */
constexpr int kKvrOpBlackOr = 0x20;  /* bytes ANDed: the source's black added */
constexpr int kKvrOpCopy = 0x22;
constexpr int kKvrOpBridgeGaps = 0x100;

/* Progress callback (file command 5): handle, code, step, status record. */
struct tag_CBSTATUS
{
    std::int16_t handle;
    std::int16_t code;
    std::int16_t step;
};
typedef int (*KvrProgressFn)(int handle, int code, int step, tag_CBSTATUS* status);

/* Progress codes of the operations built here. */
constexpr int kKvrProgressRotate180 = 1;
constexpr int kKvrProgressFatten = 17;
constexpr int kKvrProgressObjects = 18;
constexpr int kKvrProgressSkew = 21;
constexpr int kKvrProgressDeskew = 22;
constexpr int kKvrProgressMargins = 61;

/* Skew measurement settings. Flags: 1 row search (lines across), 2 column
 * search (lines down), 4 both, 8 both with cross refinement, 16 up-down
 * score (with 64), 32 objects classed by size, 64 orientation work. */
#pragma pack(push, 1)
struct tag_SKEWMEAS
{
    std::uint16_t wFlags;
    std::int16_t nRange;     /* tenths of a degree searched either way */
    std::int16_t nQuality;   /* at most 15 x nQuality objects; 0 or less all */
    std::int16_t nThreshold; /* smallest angle that deskewing corrects */
    std::uint8_t cFill;      /* 0x00 black, 0xFF white uncovered corners */
};
#pragma pack(pop)
static_assert(sizeof(tag_SKEWMEAS) == 9, "packed skew settings");

/* A measured or applied skew, in tenths of a degree: nSkew > 0 when text
 * lines run down to the right (the page is turned clockwise). */
struct tag_SKEW
{
    std::int16_t nSkew;      /* lines across: vertical shear or rotation */
    std::int16_t nSkew2;     /* lines down: horizontal shear or rotation */
    std::int16_t nScale;     /* 100 after a measurement */
    std::int16_t nDominance; /* 100..199 lines across dominate, 1..101 down, 0 none */
    std::int16_t nUpDown;    /* 1..99 upside down, 100 equal, 101..199 upright */
    std::int16_t reserved;
    std::uint8_t cFill;
};
