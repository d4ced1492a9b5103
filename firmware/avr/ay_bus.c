#include "ay_bus.h"

#include <avr/io.h>
#include <util/atomic.h>

#define BC1 _BV(PC0)
#define BDIR _BV(PC1)
#define NOT_RESET _BV(PC2)
#define BUS_LOW_BITS 0xFC  /* PD2-PD7 carry DA0-DA5 */
#define BUS_HIGH_BITS 0x03 /* PB0-PB1 carry DA6-DA7 */

/* PORTC belongs to the bus alone, so whole-port writes are safe, and one
 * write moves BDIR and BC1 together: passing through write or read on the
 * way to latch (or back) would store or drive a register. */
#define IDLE NOT_RESET
#define LATCH (NOT_RESET | BDIR | BC1)
#define WRITE (NOT_RESET | BDIR)

/* At 16 MHz a cycle is 62.5 ns. The datasheet asks at least 400 ns of
 * address before the latch ends and a write pulse of 500 ns to 10 us; a
 * cycle of slack keeps each above its minimum. */
#define LATCH_CYCLES 7 /* + the closing out: 500 ns */
#define WRITE_CYCLES 9 /* + the closing out: 625 ns */
/* Address and data must stay at least 100 ns after a strobe ends. */
#define HOLD_CYCLES 2

/* An interrupt inside a strobe could stretch a write pulse past the 10 us
 * the chip allows, so each strobe runs with interrupts held off; the UART
 * keeps two bytes of its own, far more than a strobe's microsecond needs. */
#define STROBE(state, cycles)                                                                                \
    do {                                                                                                     \
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {                                                                  \
            PORTC = (state);                                                                                 \
            __builtin_avr_delay_cycles(cycles);                                                              \
            PORTC = IDLE;                                                                                    \
        }                                                                                                    \
        __builtin_avr_delay_cycles(HOLD_CYCLES);                                                             \
    } while (0)

static void put_on_bus(uint8_t byte) {
    PORTD = (uint8_t)((PORTD & (uint8_t)~BUS_LOW_BITS) | (uint8_t)(byte << 2));
    PORTB = (uint8_t)((PORTB & (uint8_t)~BUS_HIGH_BITS) | (uint8_t)(byte >> 6));
}

void ay_bus_init(void) {
    PORTC = 0; /* in reset, bus idle */
    DDRC |= BC1 | BDIR | NOT_RESET;
    put_on_bus(0);
    DDRD |= BUS_LOW_BITS;
    DDRB |= BUS_HIGH_BITS;
}

void ay_bus_release_reset(void) {
    PORTC = IDLE;
    /* The chip takes 100 ns after reset before it heeds the bus. */
    __builtin_avr_delay_cycles(HOLD_CYCLES);
}

void ay_write(uint8_t reg, uint8_t value) {
    put_on_bus(reg);
    STROBE(LATCH, LATCH_CYCLES);
    put_on_bus(value);
    STROBE(WRITE, WRITE_CYCLES);
}
