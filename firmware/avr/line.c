#include "line.h"

#include "wire.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#define BAUD WIRE_BAUD
#include <util/setbaud.h>

/* 128 bytes are 66 ms of line: far longer than anything the main loop does
 * between two reads. A power of two, so the indexes wrap by masking. */
#define BUFFER_SIZE 128
#define BUFFER_MASK (BUFFER_SIZE - 1)

static uint8_t buffer[BUFFER_SIZE];
/* Written by the interrupt only. */
static volatile uint8_t head;
/* Written by the main loop only. */
static volatile uint8_t tail;

ISR(USART_RX_vect) {
    /* A byte with a framing error is kept: dropping it would shift every
     * later byte out of its place in the packet, and the trailer check
     * rejects the packet anyway. */
    const uint8_t byte = UDR0;
    const uint8_t next = (uint8_t)((head + 1) & BUFFER_MASK);
    if (next != tail) {
        buffer[head] = byte;
        head = next;
    }
}

void line_init(void) {
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A = _BV(U2X0);
#else
    UCSR0A = 0;
#endif
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

bool line_read(uint8_t* byte) {
    const uint8_t at = tail;
    if (at == head) {
        return false;
    }
    *byte = buffer[at];
    tail = (uint8_t)((at + 1) & BUFFER_MASK);
    return true;
}

void line_wait(void) {
    /* Interrupts stay off from the check to the sleep instruction, which
     * re-enables them only after it has begun: a byte arriving in between
     * wakes the sleep rather than waiting for the next interrupt. */
    cli();
    if (tail == head) {
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
}

void line_send_text(const char* text) {
    for (; *text != '\0'; ++text) {
        loop_until_bit_is_set(UCSR0A, UDRE0);
        UDR0 = (uint8_t)*text;
    }
}
