# The firmware image DmaRemapDxe.efi: the driver sources with Kit/X64, compiled by
# clang++ for the firmware ABI and linked by lld-link as an EFI boot service driver.
find_program(EFI_CLANG NAMES clang++ clang++-14 REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(EFI_CFLAGS --target=x86_64-unknown-windows -std=c++20 -O2 -ffreestanding -nostdlibinc
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -mno-red-zone -mno-stack-arg-probe
    -fno-stack-protector -Wall -Wextra -Wno-unused-parameter -Werror
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -I${CMAKE_SOURCE_DIR}/Include -I${CMAKE_SOURCE_DIR})

# add_efi_image(TARGET FILE SUBSYSTEM ENTRY OBJDIR SOURCES...): compiles each source with
# EFI_CFLAGS into OBJDIR and links FILE in the build directory for the given subsystem.
function(add_efi_image target file subsystem entry objdir)
  set(objects)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${CMAKE_BINARY_DIR}/${objdir}/${objname}.obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${EFI_CLANG} ${EFI_CFLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "EFI ${file}: ${rel}"
      COMMAND_EXPAND_LISTS)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}
    COMMAND ${EFI_LLD_LINK} /nologo /subsystem:${subsystem} /entry:${entry}
            /nodefaultlib /opt:ref /out:${CMAKE_BINARY_DIR}/${file} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${file}")
  add_custom_target(${target} ALL DEPENDS ${CMAKE_BINARY_DIR}/${file})
endfunction()

add_efi_image(DmaRemapDxeEfi DmaRemapDxe.efi efi_boot_service_driver _ModuleEntryPoint efi
  ${DRIVER_SOURCES} ${KIT_SOURCES} ${KIT_X64_SOURCES})
