/*
 *  KvrSkew.h
 *
 *  Skew measurement and the deskew transform of bitonal pages. Angles are
 *  tenths of a degree throughout.
 *
 *    Measurement   _KvrGetGeometry, GetGeometryLocal, Deskew_GetGeometry,
 *                  QuickInvertCheck, KvrTanTenths (in KvrSkew.cpp)
 *    Transform     _KvrCalcBmpSize, CalcBmpSizeLocal, NewPlannedImageLocal,
 *                  _KvrTransform,
 *                  TransformLocal, Deskew_ImageTransform, _KvrSetSkew,
 *                  _KvrDeskewImage, OrientImageLoc, GetFastAngle,
 *                  SetFastAngle, IdegToRad, RadToDegree, PointSkewRecalc,
 *                  RestoreOrient, RectSkewRecalc (in KvrDeskew.cpp)
 *
 *  The measurement samples the page's connected objects, projects their
 *  boxes along trial angles (coarse, fine, then a least-squares pass over
 *  the rows found) and keeps the angle under which they pile up into the
 *  sharpest rows. Every searched angle stays within +-45 degrees: the range
 *  is bounded to 1..390 tenths and each least-squares angle to the interval
 *  its pass searched, so a page of odd dot clusters can never index outside
 *  the tangent table or ask for a huge rotation. Asked for lines across
 *  alone, it reports none on a page whose text runs down: the rows found
 *  there are chance rows (the first letters of the lines, page edges), and
 *  the letters on text lines down outweigh those on text lines across.
 *
 *  The transform straightens into a new image by one rotation and up to two
 *  shears, sized so that nothing is cut; sizes are computed in floating
 *  point and refused (-3) beyond 32767, angles of 45 degrees or more are
 *  refused, and every pixel written is clipped to the destination.
 *
 *  Per-call values (the bucket threshold) live in the call, so two threads
 *  measuring two images never share them; the fast angle is process-wide.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

/* tan(tenths / 10 degrees) x 10000, rounded; tenths is clamped to +-450. */
int KvrTanTenths(int tenths);

/* 1 on success, -4 bad handle, -3 missing record, -1 no memory, -42 cancelled. */
int _KvrGetGeometry(int handle, const tag_SKEWMEAS* settings, tag_SKEW* result);
int GetGeometryLocal(int handle, const tag_SKEWMEAS* settings, tag_SKEW* result);
int Deskew_GetGeometry(int handle, tag__IMAGE* image, const tag_SKEWMEAS* settings, tag_SKEW* result);
/* Inverts a mostly black page in place; 1 when it did. */
int QuickInvertCheck(tag__IMAGE* image);
/* 1 when QuickInvertCheck would invert the page (nothing is changed). */
int QuickInvertNeeded(const tag__IMAGE* image);

/* Turns `record` (a copy of the source's) into the destination's geometry
 * and transform plan. 1, or -3 for an angle of 45 degrees or more or a size
 * beyond 32767. */
int _KvrCalcBmpSize(tag__IMAGE* record, const tag_SKEW* skew);
int CalcBmpSizeLocal(tag__IMAGE* record, const tag_SKEW* skew);
/* A new image of the source's description sized and planned by `skew`
 * (not null), to be drawn into by the transform at once (its rows up to
 * the height are not filled; the transform whitens them): the new handle,
 * KVR_ERR_HANDLE for a dead source, KVR_ERR_MEMORY, or the error of
 * CalcBmpSizeLocal or NewImageLocal. */
int NewPlannedImageLocal(int source, const tag_SKEW* skew);
/* 0, -1, -3, -4 or -42. */
int _KvrTransform(int source, int dest);
int TransformLocal(int source, int dest);
int Deskew_ImageTransform(int sourceHandle, tag__IMAGE* source, tag__IMAGE* dest);
/* New image straightened by `angle` in both fields, with the fast angle set
 * for the call; the new handle or the error. */
int _KvrSetSkew(int handle, int angle, int fastAngle);
int _KvrDeskewImage(int handle, const tag_SKEWMEAS* settings, tag_SKEW* result);
/* Turns the image upright by the measured record: 1 turned, 0 not. */
int OrientImageLoc(int handle, const tag_SKEW* skew);
int GetFastAngle();
int SetFastAngle(int value);
double IdegToRad(int tenths);
int RadToDegree(double radians);
void PointSkewRecalc(int newWidth, int newHeight, int oldWidth, int oldHeight, const tag_SKEW* skew, const int* pointIn,
                     int* pointOut);
int RestoreOrient(int width, int height, const tag_SKEW* skew, tag_RECT* rect);
void RectSkewRecalc(int newWidth, int newHeight, int oldWidth, int oldHeight, const tag_SKEW* skew, tag_RECT* in,
                    tag_RECT* out);
