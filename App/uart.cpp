// UART driver: set-up of UART0 (P0.2/P0.3) or UART1 (P2.0/P2.1) at 8N1, and transmission by
// polling LSR. At 19200 baud each byte holds the caller for about 0.52 ms.

#include "includes.h"

#define LCR_8N1_DLAB 0x83 // 8 data bits, 1 stop bit, no parity, divisor latch open
#define LCR_8N1      0x03 // the same frame, divisor latch closed
#define FCR_RESET    0x07 // FIFOs on, both cleared

extern "C" {

FW_ENTRY void UARTInit(uint32_t PortNum, uint32_t baudrate)
{
    // No divisor exists for 0 baud: leave the port as it was rather than divide by zero.
    if (baudrate == 0) {
        return;
    }

    UART_TypeDef *uart;
    if (PortNum == 0) {
        PINCON->PINSEL0 = PINCON->PINSEL0 | 0x10; // P0.2 TXD0
        PINCON->PINSEL0 = PINCON->PINSEL0 | 0x40; // P0.3 RXD0
        uart = UART0;
    } else if (PortNum == 1) {
        PINCON->PINSEL4 = PINCON->PINSEL4 | 0x02; // P2.0 TXD1
        PINCON->PINSEL4 = PINCON->PINSEL4 | 0x08; // P2.1 RXD1
        uart = UART1;
    } else {
        return;
    }

    uart->LCR = LCR_8N1_DLAB;
    // PCLK = core / 4, and the baud generator runs at 16 x the bit rate: divide by 64.
    const uint32_t Fdiv = (SystemFrequency >> 6) / baudrate;
    uart->DLM = static_cast<uint8_t>(Fdiv >> 8);
    // One more than the truncated quotient in the low byte: 59 instead of 58 at 72 MHz and
    // 19200 baud, 0.69 % slow rather than 1.0 % fast.
    uart->DLL = static_cast<uint8_t>(Fdiv + 1);
    uart->LCR = LCR_8N1;
    uart->FCR = FCR_RESET;
}

// Sends exactly Length bytes, zero bytes included. Any port other than 0 is UART1.
FW_ENTRY void UARTSend(uint32_t portNum, const uint8_t *BufferPtr, uint32_t Length)
{
    UART_TypeDef *uart = (portNum == 0) ? UART0 : UART1;
    while (Length != 0) {
        while ((uart->LSR & LSR_THRE) == 0) {
        }
        uart->THR = *BufferPtr;
        BufferPtr++;
        Length--;
    }
}

FW_ENTRY int32_t UART0_SendByte(int32_t ucData)
{
    const uint8_t byte = static_cast<uint8_t>(ucData);
    while ((UART0->LSR & LSR_THRE) == 0) {
    }
    UART0->THR = byte;
    return byte;
}

// Sends the text up to, not including, its terminating zero.
FW_ENTRY void UART0_SendString(const uint8_t *s)
{
    while (*s != 0) {
        UART0_SendByte(*s);
        s++;
    }
}

}
