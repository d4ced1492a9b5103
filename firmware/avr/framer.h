#ifndef PYXTON_FIRMWARE_FRAMER_H
#define PYXTON_FIRMWARE_FRAMER_H

#include "wire.h"

#include <stdbool.h>
#include <stdint.h>

/* Cuts the line's bytes into packets. Nothing marks a packet's start, only
 * its trailer 80 7F, and the registers may hold 80 7F too: so the framer
 * hunts for a trailer, then takes every 16 bytes as a packet for as long as
 * each ends in the trailer, and hunts again when one does not. */
struct framer {
    uint8_t bytes[WIRE_PACKET_SIZE];
    uint8_t count;
    bool in_step;
    uint8_t last;
};

void framer_init(struct framer* framer);
/* True when byte completed a packet whose trailer is right; its registers
 * are then framer->bytes[0..13] until the next call. */
bool framer_push(struct framer* framer, uint8_t byte);

#endif
