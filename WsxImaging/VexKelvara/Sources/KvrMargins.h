/*
 *  KvrMargins.h
 *
 *  White margins around the black content of a page, and new images built
 *  from the content with margins of the caller's choice: crop to the
 *  content, add a frame, cut further into the content, or move the content
 *  while keeping the page size.
 *
 *    GetMarginLocal, _KvrGetMargins, SetMarginsLocalPtrEx,
 *    SetMarginsLocalPtr, SetMarginsLocal, _KvrSetMargins, _KvrRegisterImage
 *
 *  A requested margin of 0 or more is the new margin; kKvrKeepSide keeps
 *  the page's size along that axis and places the content by the other
 *  side; any other negative value cuts that many more pixels off the
 *  content. Measured margins must lie within the page, and sizes are
 *  worked out in int and refused (-3) beyond 32767, before any 16-bit
 *  record sees them. Progress code 61: 1 building, 2 registering.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

constexpr int kKvrKeepSide = -32000;

/* 1 when the page holds black pixels, 0 when it is blank ({W, H, W, H}). */
int GetMarginLocal(const tag__IMAGE* image, tag_MARGINS* out, void* reserved);
/* As above for a handle or region; -3 without a record, -4 bad handle. */
int _KvrGetMargins(int handle, tag_MARGINS* out, void* reserved);
/* A new image of the content with the requested margins (null records count
 * as zeros); `sourceRect`, when given, receives the copied rectangle. The
 * new handle, or -1, -3, -42. */
int SetMarginsLocalPtrEx(int sourceHandle, const tag__IMAGE* image, const tag_MARGINS* measured,
                         const tag_MARGINS* requested, tag_RECT* sourceRect);
int SetMarginsLocalPtr(int sourceHandle, const tag__IMAGE* image, const tag_MARGINS* measured,
                       const tag_MARGINS* requested);
int SetMarginsLocal(int handle, const tag_MARGINS* measured, const tag_MARGINS* requested);
int _KvrSetMargins(int handle, const tag_MARGINS* measured, const tag_MARGINS* requested);
/* Moves the content in place so that its left margin is x and its top
 * margin y: 1 moved, 0 already there, or an error. */
int _KvrRegisterImage(int handle, int x, int y);
