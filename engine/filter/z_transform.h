#pragma once

// An integer unimodular transform of up to 54 float ambiguities with Zinv
// the transpose of the inverse of Z.  A float vector a goes into the search
// space as Zinv·a, its covariance as Zinv·Q·Zinvᵀ; an information matrix as
// Z·Q⁻¹·Zᵀ; a search-space vector comes back as Zᵀ·z.

#include <cstdint>

inline constexpr int kMaxSearchAmbiguities = 54;

struct ZTransform {
    // The leading n × n blocks of Z and Zinv become the identity; n and
    // rowBytes are set by the caller first, other entries are not touched.
    void SetIdentity();

    std::uint16_t n = 0;
    std::uint16_t rowBytes = 0;
    std::int32_t Z[kMaxSearchAmbiguities][kMaxSearchAmbiguities];
    std::int32_t Zinv[kMaxSearchAmbiguities][kMaxSearchAmbiguities];
};
