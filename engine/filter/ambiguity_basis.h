#pragma once

// What the engine has learned about the integer ambiguities of a baseline,
// as integer linear constraints.  A key is the single-difference ambiguity
// of one satellite on one frequency (L1: the slot, L2: slot + 96); row r
// states Σc rows[r][c]·N(keys[c]) = values[r].  Rows built from fixed double
// differences sum to zero within every group (GPS/SBAS L1, GLONASS L1,
// GPS/SBAS L2, GLONASS L2).  One reference satellite per group anchors the
// double differences.

#include <cstdint>
#include <cstdio>

#include "filter/sv_set.h"

struct ZTransform;

inline constexpr int kBasisCapacity = 58;
inline constexpr int kBasisKeyLimit = 192;

// Greatest common divisor g of a, b ≥ 0 with a·x + b·y = g.  A negative
// argument returns −1 with x = y = 0: the reduction would never end.
int ExtendedGcd(int a, int b, int* x, int* y);

class AmbiguityBasis {
public:
    // Returned by AddKey (and the reference setters) when the basis holds
    // kBasisCapacity keys already.
    static constexpr std::uint32_t kNoColumn = 0xFFFFFFFFu;

    AmbiguityBasis();

    void Clear();
    void SetStrategy(int s) { strategy = s; }
    int GetStrategy() const { return strategy; }
    void CopyFrom(const AmbiguityBasis& source);
    void CheckConsistency() const {}

    std::uint16_t NumOfL1();
    std::uint16_t NumOfL2();

    std::uint32_t FindKey(int key) const;
    std::uint32_t AddKey(int key);
    // False, with a trace line, when all kBasisCapacity rows are in use.  On
    // success the caller writes the coefficients and the value of row
    // rowCount and increments rowCount.
    bool ClearNextRow();
    void RemoveColumn(std::uint32_t column);
    void RemoveRow(std::uint32_t row);
    std::uint32_t PivotRow(std::uint32_t column);
    void RemoveKey(int key);
    void RemoveL1(int slot);
    void RemoveL2(int slot);
    void RemoveAllL1();
    void RemoveAllL2();
    std::uint32_t SetL1Reference(int slot);
    std::uint32_t SetL2Reference(int slot);
    void SetReferences(int gpsL1, int glnL1, int gpsL2, int glnL2);
    // value is indexed by key (192 entries) and holds each key's ambiguity.
    void MergeIntoReference(const SvSet* l1, const SvSet* l2, const double* value);
    void MergeIntoReferenceNoCheck(const SvSet* l1, const SvSet* l2, const double* value) {
        MergeIntoReference(l1, l2, value);
    }
    void CheckReferences(SvSet* outL1, SvSet* outL2);
    void GetUnresolved(const SvSet* skipL1, const SvSet* skipL2, const SvSet* l1, const SvSet* l2,
                       SvSet* onlyResolved, SvSet* halfResolved, SvSet* unresolved) const;
    int CountUnresolved(SvSet* l1, SvSet* l2, int minimum) const;
    void KeepSatellites(const SvSet* l1, const SvSet* l2);

    // Echelon form, missing references, pivot sets and shortened rows.
    // Leaves dirty as it is.
    void Normalize();
    // The transform of the float ambiguities of l1 then l2 that turns the
    // fixed rows into single transformed ambiguities (at the end with
    // withReferences, else at the start); values[r] then belongs to the
    // transformed ambiguity of row r and the coefficient rows are scratch.
    // Builds nothing (zt->n = 0, with a trace line) for more than 54 float
    // ambiguities or for a key of the basis that has no float ambiguity.
    void BuildZTransform(const SvSet* l1, const SvSet* l2, ZTransform* zt, bool withReferences);

    // The basis record; false on a failed write.
    bool Write(std::FILE* f) const;
    // False on a short read or a record outside the capacities; the basis is
    // then unchanged.  A good record leaves the basis not dirty.
    bool Read(std::FILE* f);

    std::int32_t strategy = 0;
    SvSet pivotL1;
    SvSet pivotL2;
    SvSet baseL1;
    SvSet baseL2;
    std::int32_t refGpsL1;
    std::int32_t refGlnL1;
    std::int32_t refGpsL2;
    std::int32_t refGlnL2;
    std::uint8_t dirty;
    std::int32_t rows[kBasisCapacity][kBasisCapacity];
    std::int32_t keys[kBasisCapacity];
    double values[kBasisCapacity];
    std::uint32_t keyCount;
    std::uint32_t rowCount;

private:
    int ReferenceKeyOf(int key) const;
    bool IsReferenceKey(int key) const;
    void SubtractRow(std::uint32_t target, std::uint32_t source, std::int64_t q);
    void SwapRows(std::uint32_t a, std::uint32_t b);
    void RemoveZeroRows();
    void RemoveZeroColumns();
    void ClearReferencesWithoutBase();
    void ReduceColumn(std::uint32_t column, std::uint32_t fromRow, std::uint32_t* pivot);
};
