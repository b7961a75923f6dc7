// Application: start-up order, time base, main loop, key and LED sequence, voltage reports.
//
// Two contexts run: the main loop, which does all the work, and SysTick_Handler, which only
// counts ticks in SysTickCnt. That counter is the only data they share.

#include "includes.h"

// Banner rows: 46 bytes of text, CR LF, two zero bytes (the second is the literal's own
// terminator). The text outside ASCII is GB2312, two bytes a character.
#define BANNER_ROW(text) text "\r\n\0"
#define BANNER_TEXT0 "**********************************************"
#define BANNER_TEXT1 "****             --" "\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9" "--             ****" // 欢迎光临
#define BANNER_TEXT2 "**** Korvalendrasim^_^                    ****"
#define BANNER_TEXT3 "**** www.korvalendrasim.com               ****"
#define BANNER_TEXT4 "**** " "\xCE\xD2\xCA\xC7" "Dravemox"                                  /* 我是 */ \
    "\xA3\xAC\xCE\xD2\xB5\xC4\xBF\xDA\xBA\xC5\xCA\xC7\xA3\xBA" "           ****"        /* ，我的口号是： */
#define BANNER_TEXT5 "**** "                                                                            \
    "\xC3\xBF\xCC\xEC\xBD\xF8\xB2\xBD\xD2\xBB\xB5\xE3\xB5\xE3\xA3\xAC\xBF\xAA\xD0\xC4\xB6\xE0\xD2\xBB\xB5\xE3" \
    "^_^        ****"                                                             /* 每天进步一点点，开心多一点 */
#define BANNER_TEXT6 "**********************************************"

static_assert(sizeof(BANNER_TEXT0) == 47 && sizeof(BANNER_TEXT1) == 47 && sizeof(BANNER_TEXT2) == 47 &&
              sizeof(BANNER_TEXT3) == 47 && sizeof(BANNER_TEXT4) == 47 && sizeof(BANNER_TEXT5) == 47 &&
              sizeof(BANNER_TEXT6) == 47,
              "every banner row has 46 bytes of text");

#define STEP_LAST (LED_NUM + 1) // the press after the eighth LED switches all off

extern "C" {

volatile uint32_t SysTickCnt = 0;

uint8_t OpenString[7][50] = {
    BANNER_ROW(BANNER_TEXT0), BANNER_ROW(BANNER_TEXT1), BANNER_ROW(BANNER_TEXT2),
    BANNER_ROW(BANNER_TEXT3), BANNER_ROW(BANNER_TEXT4), BANNER_ROW(BANNER_TEXT5),
    BANNER_ROW(BANNER_TEXT6),
};

uint32_t key_sta = 0;
uint32_t key_pre = 1;
uint32_t key_old = 1; // nonzero counts as released: a key held through reset is one press
uint32_t StepCnt = 0;
uint8_t LedOnMeg[12] = "Led 1 On!\r\n"; // byte 4: the step's digit
uint8_t LedOffMeg[15] = "Led all Off!\r\n";

uint8_t AdcVal[49] = "The ADC converter sampled voltage is: 0.000 V \r\n"; // digits at 38, 40, 41, 42
uint8_t DacVal[25] = "the voltage is: 0.0 V \r\n";                          // digits at 16, 18
uint32_t AdcValOld = 0;

// One tick every SystemFrequency / 1000 - 1 core clocks.
FW_ENTRY void SysTick_Handler(void)
{
    SysTickCnt = SysTickCnt + 1;
}

// The unsigned difference stays right across the counter's wrap. Needs the tick running.
FW_ENTRY void DelayMs(uint32_t tick)
{
    const uint32_t systickcnt = SysTickCnt;
    while (SysTickCnt - systickcnt < tick) {
    }
}

FW_ENTRY void PortInit(void)
{
    GPIO1->FIODIR = 0xB0000000; // LEDs 1 to 3 on P1.28, P1.29, P1.31; key P1.20 an input
    GPIO2->FIODIR = 0x0000007C; // LEDs 4 to 8 on P2.2 to P2.6
    LedAllOff();
}

// Falling-edge detector, one sample a pass: an event when both reads of this pass see the
// key pressed and the previous pass's first read saw it released. No debounce beyond that.
FW_ENTRY void KeyScan(void)
{
    key_pre = KEY_EN;
    if (KEY_EN == 0 && key_old != 0 && key_pre == 0) {
        key_sta = 1;
    }
    key_old = key_pre;
}

// Consumes the key event: advances the step and says so on UART0 before the LED changes.
FW_ENTRY void KeyHandle(void)
{
    if (key_sta != 1) {
        return;
    }
    StepCnt = StepCnt + 1;
    if (StepCnt == STEP_LAST) {
        UART0_SendString(LedOffMeg);
    }
    if (StepCnt < STEP_LAST) {
        LedOnMeg[4] = static_cast<uint8_t>('0' + StepCnt);
        UART0_SendString(LedOnMeg);
    }
    key_sta = 0;
}

// Lights the current step's LED; the earlier ones stay lit until the step after the eighth.
FW_ENTRY void LedHandle(void)
{
    switch (StepCnt) {
    case 1: Led1On(); break;
    case 2: Led2On(); break;
    case 3: Led3On(); break;
    case 4: Led4On(); break;
    case 5: Led5On(); break;
    case 6: Led6On(); break;
    case 7: Led7On(); break;
    case 8: Led8On(); break;
    case STEP_LAST:
        LedAllOff();
        StepCnt = 0;
        break;
    default:
        break;
    }
}

// Reports the averaged ADC input once it is 4 mV or more away from the last value reported.
FW_ENTRY void AdcDisVal(void)
{
    const uint32_t adcval = AdcConver();
    if (adcval == AdcValOld || adcval + 1 == AdcValOld || adcval + 2 == AdcValOld ||
        adcval + 3 == AdcValOld || adcval - 1 == AdcValOld || adcval - 2 == AdcValOld ||
        adcval - 3 == AdcValOld) {
        return;
    }
    const uint32_t hh = adcval / 1000;
    const uint32_t hi = (adcval % 1000) / 100;
    const uint32_t ll = (adcval % 100) / 10;
    const uint32_t lo = adcval % 10;
    AdcVal[38] = static_cast<uint8_t>(48 + hh);
    AdcVal[40] = static_cast<uint8_t>(48 + hi);
    AdcVal[41] = static_cast<uint8_t>(48 + ll);
    AdcVal[42] = static_cast<uint8_t>(48 + lo);
    UARTSend(0, AdcVal, sizeof AdcVal); // the terminating zero goes on the line too
    AdcValOld = adcval;
}

// Sets the DAC, then reports the value in volts, truncated to one decimal.
FW_ENTRY void DacConver(uint32_t val)
{
    const uint32_t hi = val / 1000;
    const uint32_t low = (val % 1000) / 100;
    DacVal[16] = static_cast<uint8_t>(48 + hi);
    DacVal[18] = static_cast<uint8_t>(48 + low);
    DacOut(val);
    UARTSend(0, DacVal, sizeof DacVal);
}

}

int main(void)
{
    SystemInit();
    SysTick_Config(SystemFrequency / 1000 - 1);
    PortInit();
    AdcInit();
    UARTInit(0, 19200);
    for (uint32_t i = 0; i < 7; i++) {
        UARTSend(0, OpenString[i], sizeof OpenString[i]); // 50 bytes, zero bytes included
    }
    while (1) {
        KeyScan();
        KeyHandle();
        LedHandle();
        AdcDisVal();
    }
}
