// The pendant as USB knows it: the component and lumtra --check open it the same way.
#pragma once

#include <cstdint> // uint16_t

constexpr uint16_t PENDANT_VENDOR = 0x04D8;
constexpr uint16_t PENDANT_PRODUCT = 0xFCE2;
constexpr int PENDANT_CONFIGURATION = 1;
constexpr int PENDANT_INTERFACE = 0;
constexpr unsigned char IN_ENDPOINT = 0x81;  // interrupt IN: 8-byte input reports
constexpr unsigned char OUT_ENDPOINT = 0x01; // interrupt OUT: 20-byte output reports
