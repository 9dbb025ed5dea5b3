# The platform application PlatformApp.efi: firmware/ with the Kit pieces it needs and
# Kit/X64, compiled like the driver image and linked by lld-link as an EFI application.
# Included after EfiImage.cmake, whose compiler, linker, flags and add_efi_image it shares.
file(GLOB PLATFORM_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/*.cpp)
list(APPEND PLATFORM_APP_SOURCES
  ${CMAKE_SOURCE_DIR}/Kit/BaseMemory.cpp
  ${CMAKE_SOURCE_DIR}/Kit/BaseString.cpp
  ${CMAKE_SOURCE_DIR}/Kit/CompilerIntrinsics.cpp
  ${CMAKE_SOURCE_DIR}/Kit/PrintLib.cpp
  ${KIT_X64_SOURCES})

add_efi_image(PlatformAppEfi PlatformApp.efi efi_application PlatformAppEntry efi-platform
  ${PLATFORM_APP_SOURCES})
