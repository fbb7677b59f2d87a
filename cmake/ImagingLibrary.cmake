# libWsxImaging: image model, storage and codecs, filters, barcode reading,
# raster cleanup engine. Lies in the bundle's Frameworks folder.
file(GLOB_RECURSE WSX_IMAGING_SOURCES CONFIGURE_DEPENDS
  WsxImaging/*.cpp Imvora/*.cpp Platform/Imaging/*.cpp)
add_library(WsxImaging SHARED ${WSX_IMAGING_SOURCES})
target_include_directories(WsxImaging PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(WsxImaging PUBLIC wsx_common)
include(cmake/ImagingDependencies.cmake)
set_target_properties(WsxImaging PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${WSX_BUNDLE_CONTENTS}/Frameworks
  OUTPUT_NAME WsxImaging)
