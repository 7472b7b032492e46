# x-gateway-board: the boot monitor's XMODEM and the firmware's YMODEM check
# their blocks with the CRC-16/XMODEM class of support/.
target_link_libraries(zymsimpeers PRIVATE zymsupport)
