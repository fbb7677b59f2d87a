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
# The pixel loops of the filters are worth full optimisation outside Debug.
set_source_files_properties(WsxImaging/Filters/RasterOps.cpp PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
