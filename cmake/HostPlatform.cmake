# wsx_host_platform: everything under Platform/Host, linked into the agent.
pkg_check_modules(WSX_SANE REQUIRED IMPORTED_TARGET sane-backends)
pkg_check_modules(WSX_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
# Xlib itself: the agent keeps running when the X server's connection breaks.
pkg_check_modules(WSX_X11 REQUIRED IMPORTED_TARGET x11)
file(GLOB_RECURSE WSX_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Platform/Host/*.cpp)
add_library(wsx_host_platform STATIC ${WSX_HOST_PLATFORM_SOURCES})
target_include_directories(wsx_host_platform PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${WSX_GENERATED_DIR})
target_link_libraries(wsx_host_platform PUBLIC wsx_common wsx_imaging PkgConfig::GLIB PkgConfig::NSS
                      OpenSSL::SSL OpenSSL::Crypto PkgConfig::WSX_SANE PkgConfig::WSX_GTK PkgConfig::WSX_X11
                      Threads::Threads)
