/*
 *  KvrEntry.h
 *
 *  Small helpers shared by the engine's C entries and its image server:
 *
 *    KvrGuarded     runs an entry's body so that no exception leaves it
 *    KvrCopyName    copies an image name into a 128-byte name field
 *
 *  Internal to the engine; not part of KvrPublic.h.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstddef>
#include <cstring>
#include <new>

/*!
 *  KvrGuarded()
 *
 *      Input:  body (callable returning the entry's int result)
 *      Return: the body's result, KVR_ERR_MEMORY when an allocation failed,
 *              KVR_ERR_PARAM for any other exception
 *
 *  Notes:
 *      (1) Every C entry runs its work through this: no exception may cross
 *          into a caller written in C.
 */
template <typename Body>
static inline int KvrGuarded(Body body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return KVR_ERR_MEMORY;
    }
    catch (...)
    {
        return KVR_ERR_PARAM;
    }
}

/*!
 *  KvrCopyName()
 *
 *      Input:  dest (a 128-byte name field)
 *              source (nul-terminated name)
 *
 *  Notes:
 *      (1) At most 127 characters are copied; the rest of the field is
 *          zeroed, so the name is always terminated and no stale bytes
 *          remain.
 */
static inline void KvrCopyName(char* dest, const char* source)
{
    std::size_t n = 0;
    while (n < 127 && source[n] != '\0')
    {
        dest[n] = source[n];
        ++n;
    }
    std::memset(dest + n, 0, 128 - n);
}
