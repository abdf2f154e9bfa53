#pragma once

// What the session engine's epoch table derives per satellite signal from
// an input epoch: the carrier wavelength and the sigma of the code range.

#include <cstdint>

#include "foundation/sat_number.h"
#include "nep/obs_records.h"

// Carrier wavelength (m) of signal 0 (first frequency) or 1 (second) of a
// satellite; GLONASS from its frequency channel.  0 for any other signal.
double SignalWavelength(SatNumber sat, int signal, int gloChannel);

// Receiver types whose code ranges get the handheld penalties of CodeSigma;
// false for null.
bool IsHandheldReceiver(const char* receiverType);

// Largest code-smoothing count and signal-to-noise value seen so far: the
// scales of the smoothing and signal-strength factors.  A job keeps one, so
// that its runs do not depend on the files an earlier job read.
struct SigmaMaxima {
    uint16_t smoothing = 30;
    uint8_t snr = 30;
};

// Sigma (m) of the code range of obs, a signal of sat.  Only an epoch of a
// positioned receiver (positioned) is weighted by the satellite's corrections
// and orbit accuracy, scaled by the smoothing count and signal strength
// against maxima, which grow to the observation's values; a handheld
// receiver adds its penalties in every epoch.
double CodeSigma(const SatObs& sat, const ObsValue& obs, bool positioned, bool sbasLoaded, bool handheld,
                 SigmaMaxima& maxima);
