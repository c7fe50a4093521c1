// Why this user cannot open the pendant's device node, and what fixes it.
#pragma once

// Prints the diagnosis for a pendant on `bus`, `address` whose open failed with
// LIBUSB_ERROR_ACCESS: the node's owner, group and mode, this user's groups (as
// configured and as this login has them), where the udev rule is installed, the fix.
void explain_access(int bus, int address);

// The device node of a pendant, /dev/bus/usb/BBB/DDD.
void pendant_node(int bus, int address, char *path, int size);
