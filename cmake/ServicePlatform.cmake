# Platform layers of the service program beyond the host's: scanner access
# over SANE (Platform/ImageCapture) and the dialogs (Platform/Ui).
pkg_check_modules(WSX_SANE REQUIRED IMPORTED_TARGET sane-backends)
file(GLOB WSX_SERVICE_PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Platform/ImageCapture/*.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Ui/*.cpp)
set(WSX_SERVICE_PLATFORM_LIBRARIES PkgConfig::WSX_SANE)
