#pragma once

// Symbols of the engine library that hosts may link against; everything else
// stays hidden inside libnep.so.
#define NEP_API __attribute__((visibility("default")))
