#ifndef PYXTON_FIRMWARE_AY_BUS_H
#define PYXTON_FIRMWARE_AY_BUS_H

#include <stdint.h>

/* The AY-3-8910 / YM2149 on its bus: DA0-DA5 on PD2-PD7, DA6-DA7 on
 * PB0-PB1, BC1 on PC0, BDIR on PC1, /RESET on PC2; BC2 is tied high, so
 * BDIR and BC1 alone choose between idle, latch address and write. */

/* Drives the bus and holds the chip in reset. */
void ay_bus_init(void);
/* Lets the chip out of reset; its clock must be running by then. */
void ay_bus_release_reset(void);
void ay_write(uint8_t reg, uint8_t value);

#endif
