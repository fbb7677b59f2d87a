// The mark of the imaging library's interface. libWsxImaging is compiled with
// every symbol hidden; only what carries WSX_IMAGING_API (and the engine's
// C entry points in KvrPublic.h) is exported from the shared library. The
// mark makes a class's members, vtable and type information visible, so that
// exceptions, shared pointers and derived classes work across the boundary.
// In a program or a static archive it changes nothing.
#pragma once

#define WSX_IMAGING_API __attribute__((visibility("default")))
