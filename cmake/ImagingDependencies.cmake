# Libraries behind the imaging library's platform layers: the image codecs,
# qpdf for the structure of PDF files, poppler and cairo for drawing PDF pages.
pkg_check_modules(WSX_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(WSX_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(WSX_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(WSX_OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(WSX_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(WSX_QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(WSX_POPPLER REQUIRED IMPORTED_TARGET poppler-glib)
# poppler's own document and stream classes, for the page helper only.
pkg_check_modules(WSX_POPPLER_CORE REQUIRED IMPORTED_TARGET poppler)
pkg_check_modules(WSX_CAIRO REQUIRED IMPORTED_TARGET cairo)
find_package(GIF REQUIRED)

# Compiled against by the library's objects, linked by the shared library and
# the static archive (ImagingLibrary.cmake), seen by no one else.
set(WSX_IMAGING_PRIVATE_LIBRARIES
  PkgConfig::WSX_TIFF PkgConfig::WSX_PNG PkgConfig::WSX_JPEG PkgConfig::WSX_OPENJP2 PkgConfig::WSX_ZLIB
  PkgConfig::WSX_QPDF PkgConfig::WSX_POPPLER PkgConfig::WSX_CAIRO GIF::GIF Threads::Threads)
# qpdf 11 warns about its pointer holder unless told which form is used.
target_compile_definitions(wsx_imaging_objects PRIVATE POINTERHOLDER_TRANSITION=4)
target_link_libraries(wsx_imaging_objects PRIVATE ${WSX_IMAGING_PRIVATE_LIBRARIES})

# Barcode reading (ZXing-cpp). Public, so that tests and benchmarks can write
# their barcode fixtures with its writer.
find_package(ZXing REQUIRED)
target_link_libraries(wsx_imaging_objects PUBLIC ZXing::ZXing)
# Decoded texts as UTF-8 std::string.
target_compile_definitions(wsx_imaging_objects PUBLIC ZX_USE_UTF8)
# The pixel loops of the filters (per-pixel operations, resampling and turns)
# are worth full optimisation outside Debug; the default RelWithDebInfo builds
# at -O2. A file named here that is gone stops the configuration, so the rule
# cannot go stale unnoticed.
set(WSX_PIXEL_LOOP_SOURCES
  Platform/Imaging/Graphics/PixelOps.cpp
  Platform/Imaging/Graphics/Resampling.cpp
  Platform/Imaging/Graphics/ResamplingTurns.cpp)
foreach(source ${WSX_PIXEL_LOOP_SOURCES})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${source})
    message(FATAL_ERROR "Pixel loop source ${source} does not exist")
  endif()
endforeach()
set_source_files_properties(${WSX_PIXEL_LOOP_SOURCES} PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
