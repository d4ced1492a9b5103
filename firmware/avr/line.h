#ifndef PYXTON_FIRMWARE_LINE_H
#define PYXTON_FIRMWARE_LINE_H

#include <stdbool.h>
#include <stdint.h>

/* The serial line to the computer, 19200 baud 8N1. Bytes are taken by the
 * receive interrupt into a buffer, so none is lost while the main loop is
 * busy writing a frame to the chip. */

void line_init(void);
/* False when nothing is waiting. */
bool line_read(uint8_t* byte);
/* Sleeps until an interrupt unless a byte is already waiting. */
void line_wait(void);
/* Sends a text and waits until the last byte is handed to the UART. */
void line_send_text(const char* text);

#endif
