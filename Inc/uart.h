#ifndef UART_H
#define UART_H

// Transmit-only driver for UART0 and UART1: 8 data bits, no parity, 1 stop bit, polled.

#include "type.h"

#define IER_RBR  0x01 // IER: receive data available interrupt
#define IER_THRE 0x02 // IER: transmit holding register empty interrupt
#define IER_RLS  0x04 // IER: receive line status interrupt

#define IIR_PEND 0x01 // IIR bit 0: 1 = no interrupt pending
#define IIR_RLS  0x03 // IIR bits 3:1: receive line status
#define IIR_RDA  0x02 // IIR bits 3:1: receive data available
#define IIR_CTI  0x06 // IIR bits 3:1: character time-out
#define IIR_THRE 0x01 // IIR bits 3:1: transmit holding register empty

#define LSR_RDR  0x01 // receiver data ready
#define LSR_OE   0x02 // overrun error
#define LSR_PE   0x04 // parity error
#define LSR_FE   0x08 // framing error
#define LSR_BI   0x10 // break
#define LSR_THRE 0x20 // transmit holding register (FIFO) empty: polled before each byte
#define LSR_TEMT 0x40 // transmitter empty
#define LSR_RXFE 0x80 // error in the receive FIFO

#define BUFSIZE 0x40

extern "C" {
void UARTInit(uint32_t PortNum, uint32_t baudrate);
void UARTSend(uint32_t portNum, const uint8_t *BufferPtr, uint32_t Length);
int32_t UART0_SendByte(int32_t ucData);
void UART0_SendString(const uint8_t *s);
}

#endif
