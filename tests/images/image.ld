/* Test images: code in flash from 0, data and stack in the local RAM. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
  RAM   (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
}
ENTRY(Reset_Handler)
SECTIONS
{
  /* Kept whole: the tests call functions that nothing in the image calls. */
  .text : { KEEP(*(.vectors)) KEEP(*(.text*)) *(.rodata*) } > FLASH
  .data : { __data_start = .; *(.data*) . = ALIGN(4); __data_end = .; } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > RAM
  /* Kept through a reset: the start-up code neither copies nor clears it. */
  .noinit (NOLOAD) : { . = ALIGN(4); *(.noinit*) } > RAM
  .stack (NOLOAD) : { . = ALIGN(8); . += 1024; __stack_top = .; } > RAM
}
