# The platform application PlatformApp.efi: firmware/ with the Kit pieces it needs and
# Kit/X64, compiled like the driver image and linked by lld-link as an EFI application.
# Included after EfiImage.cmake, whose compiler, linker and flags it shares.
file(GLOB PLATFORM_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/*.cpp)
list(APPEND PLATFORM_APP_SOURCES
  ${CMAKE_SOURCE_DIR}/Kit/BaseMemory.cpp
  ${CMAKE_SOURCE_DIR}/Kit/BaseString.cpp
  ${CMAKE_SOURCE_DIR}/Kit/CompilerIntrinsics.cpp
  ${CMAKE_SOURCE_DIR}/Kit/Print.cpp
  ${KIT_X64_SOURCES})

set(PLATFORM_APP_OBJECTS)
foreach(src ${PLATFORM_APP_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" objname ${rel})
  set(obj ${CMAKE_BINARY_DIR}/efi-platform/${objname}.obj)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${EFI_CLANG} ${EFI_CFLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "EFI application ${rel}"
    COMMAND_EXPAND_LISTS)
  list(APPEND PLATFORM_APP_OBJECTS ${obj})
endforeach()

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/PlatformApp.efi
  COMMAND ${EFI_LLD_LINK} /nologo /subsystem:efi_application /entry:PlatformAppEntry
          /nodefaultlib /opt:ref /out:${CMAKE_BINARY_DIR}/PlatformApp.efi ${PLATFORM_APP_OBJECTS}
  DEPENDS ${PLATFORM_APP_OBJECTS}
  COMMENT "Linking PlatformApp.efi")
add_custom_target(PlatformAppEfi ALL DEPENDS ${CMAKE_BINARY_DIR}/PlatformApp.efi)
