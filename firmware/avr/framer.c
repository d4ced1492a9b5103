#include "framer.h"

#include <string.h>

void framer_init(struct framer* framer) {
    memset(framer, 0, sizeof *framer);
}

static bool trailer_ends(uint8_t before, uint8_t byte) {
    return before == WIRE_TRAILER_FIRST && byte == WIRE_TRAILER_SECOND;
}

static void hunt(struct framer* framer, uint8_t byte) {
    if (framer->in_step) {
        framer->bytes[framer->count++] = byte;
    } else if (trailer_ends(framer->last, byte)) {
        framer->in_step = true;
        framer->count = 0;
    }
    framer->last = byte;
}

bool framer_push(struct framer* framer, uint8_t byte) {
    hunt(framer, byte);
    if (framer->count < WIRE_PACKET_SIZE) {
        return false;
    }
    framer->count = 0;
    if (trailer_ends(framer->bytes[WIRE_PACKET_SIZE - 2], framer->bytes[WIRE_PACKET_SIZE - 1])) {
        return true;
    }
    /* Out of step. The hunt starts over the bad packet's own bytes: when
     * it was cut short, the next packet's start is already among them.
     * A trailer found there leaves at most 14 bytes behind it, so this
     * cannot complete another packet. */
    uint8_t bad[WIRE_PACKET_SIZE];
    memcpy(bad, framer->bytes, sizeof bad);
    framer->in_step = false;
    framer->last = 0;
    for (uint8_t i = 0; i < WIRE_PACKET_SIZE; ++i) {
        hunt(framer, bad[i]);
    }
    return false;
}
