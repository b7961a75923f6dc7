#ifndef TYPE_H
#define TYPE_H

// Fixed-width integer types (the compiler's own freestanding headers, no C library) and the
// attribute every firmware operation carries.

#include <stddef.h>
#include <stdint.h>

// The virtual board's tests call the firmware's operations by name and with their own
// arguments: keep each one a real out-of-line function, never inlined, specialised for its
// callers or merged with another. (The linker script keeps the ones nothing in the image calls.)
#define FW_ENTRY __attribute__((noipa))

#endif
