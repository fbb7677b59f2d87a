// One image file as an import with page splitting meets it: the storage opens
// it, checks what reading all its pages would decode, then every page is read
// and stored again as a TIFF page (a page whose coded data is copied undecoded
// is decoded afterwards, which must succeed). Built once per file
// type (WSX_FUZZ_FILE_TYPE); inputs of another type are left to their own
// target, so each run stays on one decoder.
//
// Whatever a web page posts must end in pages or in an exception that the
// import turns into an error reply; a crash, a sanitizer report, a timeout or
// memory beyond the run's limit is a finding.
#include "fuzz/FuzzSupport.h"

#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <exception>

#ifndef WSX_FUZZ_FILE_TYPE
#error "WSX_FUZZ_FILE_TYPE names the file type of the target"
#endif

namespace
{
// A page copied undecoded because its data checked sound must decode when
// its pixels are asked for; its failing is a finding.
void decodeCheckedPage(const wsximaging::WsxImage& image)
{
    const auto* pixels = dynamic_cast<const wsximaging::WsxImageImpl*>(&image);
    if (!pixels || !pixels->pixelsDeferred())
        return;
    try
    {
        pixels->getBitmap();
    }
    catch (...)
    {
        __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!fuzzing::hasSignature(WSX_FUZZ_FILE_TYPE, data, size))
        return 0;
    static fuzzing::MemoryFile imported("imported");
    static fuzzing::MemoryFile page("page");
    imported.assign(data, size);
    try
    {
        auto storage = wsximaging::WsxImageStorage::open(imported.path());
        storage->checkDecodingWork();
        const std::size_t count = storage->getImageCount();
        for (std::size_t index = 0; index < count; ++index)
        {
            auto image = storage->getImage(index);
            auto pageFile = wsximaging::WsxImageStorage::create(page.path(), FileTypeTiff, 1);
            pageFile->append(image, CompressionDefault);
            pageFile->close();
            decodeCheckedPage(*image);
        }
    }
    catch (const std::exception&)
    {
        // The import reports it as the job's error.
    }
    return 0;
}
