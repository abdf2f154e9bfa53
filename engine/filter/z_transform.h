#pragma once

// An integer unimodular transform of up to 54 float ambiguities with Zinv
// the transpose of the inverse of Z.  A float vector a goes into the search
// space as Zinv·a, its covariance as Zinv·Q·Zinvᵀ; an information matrix as
// Z·Q⁻¹·Zᵀ; a search-space vector comes back as Zᵀ·z.

#include <cstdint>

class ArenaSymMatrix;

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

// Into the search space the leading coordinates are mapped by M = Zinv, back
// out of it by M = Zᵀ.
enum class ZDirection { IntoSearch, BackFromSearch };

// to := from with its leading m × m block carried through M (M·Q·Mᵀ) and
// its rows m … order−1 through M on their first m columns; the rest is
// copied.  to must not be from.
void TransformCovariance(const ZTransform& t, ZDirection direction, int m, int order, const ArenaSymMatrix& from,
                         ArenaSymMatrix& to);
// to[i] := (M·from)[i] for i < m; to must not be from.
void TransformLeading(const ZTransform& t, ZDirection direction, int m, const double* from, double* to);
