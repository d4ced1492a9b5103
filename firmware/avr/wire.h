#ifndef PYXTON_FIRMWARE_WIRE_H
#define PYXTON_FIRMWARE_WIRE_H

/* The line's packets as the board sees them. These are ay/registers.h's
 * facts spelled in C: Debian's avr-gcc (GCC 5, no C++ library) cannot read
 * that header, so the host tests check these against it at compile time. */

#define WIRE_REGISTER_COUNT 14
#define WIRE_PACKET_SIZE 16
#define WIRE_TRAILER_FIRST 0x80
#define WIRE_TRAILER_SECOND 0x7F

#define WIRE_VOLUME_A 8
#define WIRE_VOLUME_B 9
#define WIRE_VOLUME_C 10
#define WIRE_ENVELOPE_SHAPE 13
/* R13 that leaves the envelope running: any other value restarts it. */
#define WIRE_NO_ENVELOPE_WRITE 0xFF

/* Longest tone periods, tone and noise off, volumes 0. */
#define WIRE_SILENCE_FRAME                                                                                   \
    { 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00 }

#define WIRE_BAUD 19200UL

#endif
