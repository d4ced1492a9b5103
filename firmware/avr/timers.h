#ifndef PYXTON_FIRMWARE_TIMERS_H
#define PYXTON_FIRMWARE_TIMERS_H

#include <stdint.h>

/* The chip's clock on OC1B (PB2, D10): F_CPU / AY_CLOCK_DIVIDER. */
#define AY_CLOCK_HZ ((F_CPU + AY_CLOCK_DIVIDER / 2) / AY_CLOCK_DIVIDER)

void chip_clock_start(void);

/* Milliseconds since the last call to ticks_restart, up to 255. */
void ticks_start(void);
void ticks_restart(void);
uint8_t ticks_elapsed(void);

#endif
