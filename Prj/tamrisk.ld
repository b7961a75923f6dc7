/* Memory layout of the tamrisk image on the LPC17xx: code and constants from flash address 0,
   static data from the start of the local RAM, then the stack. No heap. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    RAM   (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
}

ENTRY(Reset_Handler)

/* The firmware's operations, kept by --gc-sections even where nothing in the image calls them
   (DacConver, DACInit, DelayMs): the virtual board's tests call them by name. */
EXTERN(SystemInit PortInit KeyScan KeyHandle LedHandle AdcInit AdcConver AdcDisVal)
EXTERN(DacConver DACInit DacOut UARTInit UARTSend UART0_SendByte UART0_SendString)
EXTERN(DelayMs SysTick_Handler SysTick_Config)

SECTIONS
{
    /* The core fetches the stack top and the reset address from address 0. */
    .isr_vector :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        *(.text .text.*)
    } > FLASH

    .rodata :
    {
        *(.rodata .rodata.*)
    } > FLASH

    /* Runs in RAM, loaded from flash right after the constants; Reset_Handler copies it. */
    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM AT > RAM

    /* 512-byte full-descending stack, its top 8-byte aligned as exception entry wants. */
    .stack (NOLOAD) : ALIGN(8)
    {
        _sstack = .;
        . = . + 512;
        _estack = .;
    } > RAM AT > RAM

    /* Nothing runs before main but Reset_Handler: static constructors would be skipped. */
    .init_array :
    {
        *(.init_array .init_array.* .ctors .ctors.*)
    } > FLASH
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run by this start-up")
}
