// The engine's object layer: the process-wide library object that starts and
// closes the raster cleanup engine with a use count, and the engine lock.
//
// One recursive lock (the engine session lock) is held around every sequence
// of engine calls the object layer makes: creating and releasing images,
// converting pages, and a whole filter run (KelvaraLib::Session). So two web
// endpoints that run filters at the same time take turns inside the engine,
// and the engine never closes under a running filter.
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>
#include <mutex>

class KelvaraLib
{
public:
    /// The instance; its construction starts the engine.
    static KelvaraLib& Instance();

    /// Holds the engine session lock for its lifetime.
    class Session
    {
    public:
        Session() : m_Lock(mutex()) {}

    private:
        std::unique_lock<std::recursive_mutex> m_Lock;
    };

    /// Takes one use: the first use after a close starts the engine again.
    /// Answers the start's result, 0 for the very first use, else the
    /// previous count.
    int Initialize();
    /// Releases one use; the last one closes the engine.
    void Deinitialize();
    /// Keeps the engine started when the process ends (no close at exit).
    void SuppressDeinitializeOnExit();
    /// They do nothing: the engine session lock is Session's, taken around
    /// each sequence of engine calls, so an Unlock without a Lock changes
    /// nothing either.
    void Lock() {}
    void Unlock() {}

    int GetImageWidth(int handle);
    int GetImageHeight(int handle);
    int GetImageWidthBytes(int handle);
    int GetImageHorzDpi(int handle);
    int GetImageVertDpi(int handle);
    int CreateNewImage(int width, int height, int horizontalDpi, int verticalDpi);
    /// A new image that takes over `pixels` (see KelvaraLibImpl).
    int CreateImageOver(int width, int height, int horizontalDpi, int verticalDpi, std::uint8_t* pixels);
    void DestroyImage(int handle);
    int CopyImage(int handle);
    void SetImageBytes(int handle, long position, long length, const std::uint8_t* buffer);
    void GetImageBytes(int handle, long position, long length, std::uint8_t* buffer);

    std::uint64_t useCount() const { return m_UseCount; }

private:
    KelvaraLib();
    ~KelvaraLib();
    KelvaraLib(const KelvaraLib&) = delete;
    KelvaraLib& operator=(const KelvaraLib&) = delete;
    static std::recursive_mutex& mutex();

    std::uint64_t m_UseCount = 0;
    bool m_Started = false; // set by the first Initialize and by SuppressDeinitializeOnExit
};

/// The engine calls behind KelvaraLib; each throws std::exception when the
/// engine answers a negative value.
class KelvaraLibImpl
{
public:
    static tag_IMAGE GetImageInfo(int handle);
    static int GetImageHorzDpi(int handle);
    static int GetImageVertDpi(int handle);
    static int CreateNewImage(int width, int height, int horizontalDpi, int verticalDpi);
    /// A new image of width x height whose pixel buffer is `pixels`, taken
    /// over by the engine on success (it frees it with the image); on a
    /// failure it stays the caller's. `pixels` comes from KvrMallocForOverwrite and
    /// holds KelvaraRows' layout (see KelvaraImage.h). Resolutions the
    /// engine cannot hold (0, negative, above 32767) become 300.
    static int CreateImageOver(int width, int height, int horizontalDpi, int verticalDpi, std::uint8_t* pixels);
    /// Destroys an image, or, when the engine knows no image of that handle,
    /// the region of that handle.
    static void DestroyImage(int handle);
    static void DeleteSubRegion(int handle);
    static int CopyImage(int handle);
    static void SetImageBytes(int handle, long position, long length, const std::uint8_t* buffer);
    static void GetImageBytes(int handle, long position, long length, std::uint8_t* buffer);
};

/// Throws std::exception for a negative engine result; answers it otherwise.
int kelvaraCheck(int result);
