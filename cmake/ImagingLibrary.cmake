# libWsxImaging: image model, storage and codecs, filters, barcode reading,
# raster cleanup engine. Lies in the bundle's Frameworks folder.
#
# The sources are compiled once (wsx_imaging_objects) with every symbol
# hidden; WSX_IMAGING_API (WsxImaging/ImagingApi.h) and the engine's C block
# (KvrPublic.h) mark what the shared library exports. The same objects also
# form a static archive (wsx_imaging_static) for the tests and benchmarks,
# which reach the library's internals. A program links one of the two through
# wsx_imaging, never both: the engine's tables, the barcode engine and the
# tracer are process-wide state, so two copies in one program would split it.
file(GLOB_RECURSE WSX_IMAGING_SOURCES CONFIGURE_DEPENDS
  WsxImaging/*.cpp Imvora/*.cpp Platform/Imaging/*.cpp)
list(FILTER WSX_IMAGING_SOURCES EXCLUDE REGEX "Platform/Imaging/Helpers/")
add_library(wsx_imaging_objects OBJECT ${WSX_IMAGING_SOURCES})
set_target_properties(wsx_imaging_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(wsx_imaging_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(wsx_imaging_objects PUBLIC wsx_common)
include(cmake/ImagingDependencies.cmake)

add_library(WsxImaging SHARED)
target_link_libraries(WsxImaging PUBLIC wsx_imaging_objects PRIVATE ${WSX_IMAGING_PRIVATE_LIBRARIES})
set_target_properties(WsxImaging PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${WSX_BUNDLE_CONTENTS}/Frameworks
  OUTPUT_NAME WsxImaging)
wsx_debug_info_beside(WsxImaging)

add_library(wsx_imaging_static STATIC)
target_link_libraries(wsx_imaging_static PUBLIC wsx_imaging_objects PRIVATE ${WSX_IMAGING_PRIVATE_LIBRARIES})

# The imaging library as the program being linked takes it: the shared
# library when the program's WSX_SHARED_IMAGING property is on (the agent),
# else the static archive. Libraries of the agent's code (wsx_service,
# wsx_host_platform) link this, so the final program decides for all of them.
add_library(wsx_imaging INTERFACE)
target_link_libraries(wsx_imaging INTERFACE
  $<IF:$<BOOL:$<TARGET_PROPERTY:WSX_SHARED_IMAGING>>,WsxImaging,wsx_imaging_static>)

# wsx-pdfpage: draws untrusted PDF pages with poppler in a process of its own,
# under an address space and processor time limit it sets itself. Found by
# the library at Contents/Helpers next to its own Frameworks folder. Built
# without sanitizers: their shadow memory cannot live under an address space
# limit.
add_executable(wsx-pdfpage Platform/Imaging/Helpers/PdfPageHelper.cpp InternalCommon/HelperWire.cpp)
target_include_directories(wsx-pdfpage PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wsx-pdfpage PRIVATE PkgConfig::WSX_POPPLER PkgConfig::WSX_POPPLER_CORE PkgConfig::WSX_CAIRO)
set_target_properties(wsx-pdfpage PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${WSX_BUNDLE_CONTENTS}/Helpers
  COMPILE_OPTIONS "-Wall;-Wextra;-Wno-unused-parameter"
  LINK_OPTIONS "")
wsx_debug_info_beside(wsx-pdfpage)
add_dependencies(wsx_imaging_objects wsx-pdfpage)
