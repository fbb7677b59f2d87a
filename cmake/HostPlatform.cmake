# wsx_host_platform: everything under Platform/Host, linked into the agent.
# The agent makes no SANE call itself (it takes SANE's types from its header
# only): every call runs in wsx-sane, below.
pkg_check_modules(WSX_SANE REQUIRED IMPORTED_TARGET sane-backends)
# GTK and Xlib are the window helper's only (wsx-ui, below): the agent never
# talks to the display itself.
pkg_check_modules(WSX_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WSX_X11 REQUIRED IMPORTED_TARGET x11)
file(GLOB_RECURSE WSX_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Platform/Host/*.cpp)
list(FILTER WSX_HOST_PLATFORM_SOURCES EXCLUDE REGEX "Platform/Host/Helpers/")
add_library(wsx_host_platform STATIC ${WSX_HOST_PLATFORM_SOURCES})
target_include_directories(wsx_host_platform PUBLIC ${CMAKE_SOURCE_DIR} ${WSX_SANE_INCLUDE_DIRS}
                           PRIVATE ${WSX_GENERATED_DIR})
target_link_libraries(wsx_host_platform PUBLIC wsx_common wsx_imaging PkgConfig::GLIB PkgConfig::NSS
                      OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# wsx-sane: every SANE call of the agent (discovery passes, open devices) in
# a process of its own, so that a backend that crashes, hangs, spins or leaks
# takes only its helper with it. Found by the agent at Contents/Helpers next
# to its own Contents/MacOS. Built without sanitizers: it hosts backends that
# are not ours, whose faults it is there to contain.
add_executable(wsx-sane Platform/Host/Helpers/SaneHelper.cpp Platform/Host/ImageCapture/SaneHelperProtocol.cpp
               InternalCommon/HelperWire.cpp)
target_include_directories(wsx-sane PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wsx-sane PRIVATE PkgConfig::WSX_SANE)
set_target_properties(wsx-sane PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${WSX_BUNDLE_CONTENTS}/Helpers
  COMPILE_OPTIONS "-Wall;-Wextra;-Wno-unused-parameter"
  LINK_OPTIONS "")
wsx_debug_info_beside(wsx-sane)
add_dependencies(wsx_host_platform wsx-sane)

# wsx-ui: shows each of the agent's windows (the security prompt, the scanner
# selection and settings windows) in a process of its own, so that a display
# that goes away while GTK talks to it (GTK then crashes or ends its process)
# ends only the helper. Found by the agent at Contents/Helpers. Built without
# sanitizers: the toolkit's faults are what it is there to contain.
set(WSX_UI_WINDOW_SOURCES ${CMAKE_SOURCE_DIR}/Platform/Host/Helpers/UiWindows.cpp
    ${CMAKE_SOURCE_DIR}/Platform/Host/Ui/WindowProtocol.cpp ${CMAKE_SOURCE_DIR}/InternalCommon/HelperWire.cpp)
add_executable(wsx-ui Platform/Host/Helpers/UiHelper.cpp ${WSX_UI_WINDOW_SOURCES})
target_include_directories(wsx-ui PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wsx-ui PRIVATE PkgConfig::WSX_GTK PkgConfig::WSX_X11)
set_target_properties(wsx-ui PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${WSX_BUNDLE_CONTENTS}/Helpers
  COMPILE_OPTIONS "-Wall;-Wextra;-Wno-unused-parameter"
  LINK_OPTIONS "")
wsx_debug_info_beside(wsx-ui)
add_dependencies(wsx_host_platform wsx-ui)
