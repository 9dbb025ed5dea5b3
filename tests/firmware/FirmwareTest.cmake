# The firmware test (label "firmware"): boots in stock OVMF under QEMU with swtpm, run by
# `make firmware-test` and, with everything else, by `make test`. A build that must not
# boot firmware (such as an instrumented one) configures with -DDMAR_FIRMWARE_TEST=OFF.
option(DMAR_FIRMWARE_TEST "run the OVMF/QEMU/swtpm boots in ctest" ON)
if(DMAR_FIRMWARE_TEST)
  add_test(NAME firmware
    COMMAND ${CMAKE_SOURCE_DIR}/tests/firmware/firmware-test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(firmware PROPERTIES LABELS firmware TIMEOUT 900)
endif()

# The platform application's description reader, compiled for the host with the Kit
# memory routines it uses, so its checks are tested against what `dmarsim export` writes;
# and its choice of the table's consumer, which reads the load options.
if(TARGET test_firmware)
  target_sources(test_firmware PRIVATE ${CMAKE_SOURCE_DIR}/firmware/PlatformDescriptionReader.cpp
                                       ${CMAKE_SOURCE_DIR}/firmware/PlatformConsumer.cpp
                                       ${CMAKE_SOURCE_DIR}/Kit/BaseMemory.cpp)
endif()
