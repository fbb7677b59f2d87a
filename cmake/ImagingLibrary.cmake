# libWsxImaging: image model, storage and codecs, filters, barcode reading,
# raster cleanup engine. Lies in the bundle's Frameworks folder.
file(GLOB_RECURSE WSX_IMAGING_SOURCES CONFIGURE_DEPENDS
  WsxImaging/*.cpp Imvora/*.cpp Platform/Imaging/*.cpp)
list(FILTER WSX_IMAGING_SOURCES EXCLUDE REGEX "Platform/Imaging/Helpers/")
add_library(WsxImaging SHARED ${WSX_IMAGING_SOURCES})
target_include_directories(WsxImaging PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(WsxImaging PUBLIC wsx_common)
include(cmake/ImagingDependencies.cmake)
set_target_properties(WsxImaging PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${WSX_BUNDLE_CONTENTS}/Frameworks
  OUTPUT_NAME WsxImaging)

# wsx-pdfpage: draws untrusted PDF pages with poppler in a process of its own,
# under an address space and processor time limit it sets itself. Found by
# the library at Contents/Helpers next to its own Frameworks folder. Built
# without sanitizers: their shadow memory cannot live under an address space
# limit.
add_executable(wsx-pdfpage Platform/Imaging/Helpers/PdfPageHelper.cpp)
target_include_directories(wsx-pdfpage PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wsx-pdfpage PRIVATE PkgConfig::WSX_POPPLER PkgConfig::WSX_CAIRO)
set_target_properties(wsx-pdfpage PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${WSX_BUNDLE_CONTENTS}/Helpers
  COMPILE_OPTIONS "-Wall;-Wextra;-Wno-unused-parameter"
  LINK_OPTIONS "")
add_dependencies(WsxImaging wsx-pdfpage)
