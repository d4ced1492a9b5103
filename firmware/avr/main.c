/* Pyxton's board: an ATmega328P at 16 MHz that writes the packets arriving
 * on its serial line to an AY-3-8910 or YM2149. */

#include "ay_bus.h"
#include "framer.h"
#include "line.h"
#include "timers.h"
#include "wire.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>
#include <stdlib.h>
#include <util/delay.h>

#define LED _BV(PB5)

/* After this long without a good packet the computer is gone (the program
 * closed the port or crashed, the cable came out): the voices are muted so
 * no note hangs. */
#define QUIET_AFTER_MS 100

static void write_frame(const uint8_t* frame) {
    for (uint8_t r = 0; r < WIRE_ENVELOPE_SHAPE; ++r) {
        ay_write(r, frame[r]);
    }
    /* A write to R13 restarts the envelope even when the shape is the
     * same, so 0xFF is the one value that leaves it be. */
    if (frame[WIRE_ENVELOPE_SHAPE] != WIRE_NO_ENVELOPE_WRITE) {
        ay_write(WIRE_ENVELOPE_SHAPE, frame[WIRE_ENVELOPE_SHAPE]);
    }
}

static void mute(void) {
    ay_write(WIRE_VOLUME_A, 0);
    ay_write(WIRE_VOLUME_B, 0);
    ay_write(WIRE_VOLUME_C, 0);
}

static void announce(void) {
    char hz[11];
    line_send_text("Pyxton board ready, clock ");
    line_send_text(ultoa(AY_CLOCK_HZ, hz, 10));
    line_send_text(" Hz\r\n");
}

int main(void) {
    static const uint8_t silence[WIRE_REGISTER_COUNT] = WIRE_SILENCE_FRAME;
    static struct framer framer;

    ay_bus_init();
    DDRB |= LED;
    chip_clock_start();
    /* The datasheet asks 500 ns of reset; a millisecond also lets the
     * supply and the clock settle after power-on. */
    _delay_ms(1);
    ay_bus_release_reset();
    write_frame(silence);

    framer_init(&framer);
    line_init();
    ticks_start();
    sei();
    announce();

    uint8_t quiet = 1;
    for (;;) {
        uint8_t byte;
        if (line_read(&byte)) {
            if (framer_push(&framer, byte)) {
                write_frame(framer.bytes);
                ticks_restart();
                quiet = 0;
                PORTB |= LED;
            }
        } else if (!quiet && ticks_elapsed() >= QUIET_AFTER_MS) {
            mute();
            quiet = 1;
            PORTB &= (uint8_t)~LED;
        } else {
            line_wait();
        }
    }
}
