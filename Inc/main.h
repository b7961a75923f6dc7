#ifndef MAIN_H
#define MAIN_H

// Application: start-up, time base, key and LED sequence, voltage reports.

#include "type.h"
#include "lpc17xx.h"

#define LED_NUM 8
#define BIT(N) (1UL << (N))

// Each LED lights by ORing its bit into the whole FIOPIN of its port (read, OR, write back).
#define Led1On() (GPIO1->FIOPIN = GPIO1->FIOPIN | BIT(28))       // P1.28
#define Led2On() (GPIO1->FIOPIN = GPIO1->FIOPIN | BIT(29))       // P1.29
#define Led3On() (GPIO1->FIOPIN = GPIO1->FIOPIN | 0x80000000UL)  // P1.31
#define Led4On() (GPIO2->FIOPIN = GPIO2->FIOPIN | BIT(2))        // P2.2
#define Led5On() (GPIO2->FIOPIN = GPIO2->FIOPIN | BIT(3))        // P2.3
#define Led6On() (GPIO2->FIOPIN = GPIO2->FIOPIN | BIT(4))        // P2.4
#define Led7On() (GPIO2->FIOPIN = GPIO2->FIOPIN | BIT(5))        // P2.5
#define Led8On() (GPIO2->FIOPIN = GPIO2->FIOPIN | BIT(6))        // P2.6
#define LedAllOff() do { GPIO1->FIOPIN = 0; GPIO2->FIOPIN = 0; } while (0)

// Key inputs, active low: the bit's mask while the pin is high (released), 0 while pressed.
#define KEY_EN  (GPIO1->FIOPIN & BIT(20)) // P1.20, the only key the firmware reads
#define KEY_UP  (GPIO1->FIOPIN & BIT(23)) // P1.23
#define KEY_RI  (GPIO1->FIOPIN & BIT(24)) // P1.24
#define KEY_DW  (GPIO1->FIOPIN & BIT(25)) // P1.25
#define KEY_LE  (GPIO1->FIOPIN & BIT(26)) // P1.26
#define KEY_VAL (GPIO2->FIOPIN & BIT(10)) // P2.10

extern "C" {
extern volatile uint32_t SysTickCnt; // ticks since the tick started; written by SysTick_Handler only
extern uint8_t OpenString[7][50];     // banner rows, each sent whole with its two zero bytes

extern uint32_t key_sta;  // 1: a key press waits for KeyHandle
extern uint32_t key_pre;  // KEY_EN sampled in this pass
extern uint32_t key_old;  // KEY_EN sampled in the previous pass
extern uint32_t StepCnt;  // LEDs lit, 0 to 8 between passes
extern uint8_t LedOnMeg[12];
extern uint8_t LedOffMeg[15];

extern uint8_t AdcVal[49];
extern uint8_t DacVal[25];
extern uint32_t AdcValOld; // millivolts of the last ADC report sent

void SysTick_Handler(void);
void DelayMs(uint32_t tick);
void PortInit(void);
void KeyScan(void);
void KeyHandle(void);
void LedHandle(void);
void AdcDisVal(void);
void DacConver(uint32_t val);
}

#endif
