#include "timers.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#if AY_CLOCK_DIVIDER < 8 || AY_CLOCK_DIVIDER > 16
#error "AY_CLOCK_DIVIDER must keep the chip's clock within the 1-2 MHz an AY-3-8910 takes"
#endif

void chip_clock_start(void) {
    /* Fast PWM with ICR1 as top (mode 14): the period is ICR1 + 1 cycles
     * and OC1B is high for OCR1B + 1 of them, half the period rounded up
     * (5 of 9 at 1.78 MHz), well inside the 25-85 % duty the chip takes. */
    TCCR1A = _BV(COM1B1) | _BV(WGM11);
    TCCR1B = _BV(WGM13) | _BV(WGM12); /* mode set, timer still stopped */
    ICR1 = AY_CLOCK_DIVIDER - 1;
    OCR1B = (AY_CLOCK_DIVIDER - 1) / 2;
    TCNT1 = 0;
    TCCR1B |= _BV(CS10);
    DDRB |= _BV(PB2);
}

static volatile uint8_t elapsed;

ISR(TIMER0_COMPA_vect) {
    if (elapsed != UINT8_MAX) {
        ++elapsed;
    }
}

void ticks_start(void) {
    /* CTC at F_CPU / 64 / 250: one interrupt a millisecond. */
    TCCR0A = _BV(WGM01);
    OCR0A = (uint8_t)(F_CPU / 64 / 1000 - 1);
    TCCR0B = _BV(CS01) | _BV(CS00);
    TIMSK0 = _BV(OCIE0A);
}

void ticks_restart(void) {
    elapsed = 0;
}

uint8_t ticks_elapsed(void) {
    return elapsed;
}
