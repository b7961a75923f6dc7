/* What both kernel images share; each map's script sets MEMORY and includes this. */
ENTRY(Reset_Handler)
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  /* The parameters first in RAM, at its origin, where the loader puts them. */
  .params (NOLOAD) : { KEEP(*(.params)) } > RAM
  .bss (NOLOAD) : { *(.bss*) *(COMMON) *(.data*) } > RAM
  .stack (NOLOAD) : { . = ALIGN(8); . += 1024; __stack_top = .; } > RAM
  /DISCARD/ : { *(.ARM.exidx*) }
}
