/* The LPC1768 as the virtual board maps it: flash from 0, local RAM at 0x10000000. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
  RAM   (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
}
INCLUDE sections.ld
