#pragma once

// The progress report to the host: called with the context the host
// registered beside it and the total percentage; non-zero asks to stop.
using NepProgressCallback = int (*)(void* context, int percent);
